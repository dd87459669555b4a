#pragma once
// One uploaded file on its way: staged on disk (Kaydet), run through the encoder (Isle), stored in the
// file store (KaydetGridFs) and cleaned up (TemizleDosyalar).
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "platform/web/error.hpp"
#include "platform/web/multipart.hpp"

namespace VemoraDosya {

inline const std::string kGeciciKlasor = "ffmpeg/files";

struct VemoraDosya {
  std::shared_ptr<web::FilePart> File;
  value::ObjectId Id;
  std::string Path;
  std::string ProcessedPath;
  std::string MimeType;
  bool Saved = false;
  bool Processed = false;

  // Copies the upload into the staging folder and detects its type. Errors carry status 500.
  web::MaybeError Kaydet();
  // Removes the staged and processed copies, only ever inside the staging folder; always succeeds.
  void TemizleDosyalar();
};

struct MimeSonucu {
  std::string tip;
  std::optional<std::string> hata;
};
MimeSonucu detectMimeType(const std::string& path);

// Parameters of a Content-Disposition value: split at ";", trimmed, names lower-cased, quotes removed
// from both ends of values; pieces without "=" are skipped; later names win.
std::map<std::string, std::string> parseContentDisposition(const std::string& header);

// The last component of a client's file name, "/" and "\" both separators, a drive prefix dropped.
std::string SonBilesen(std::string_view name);

// True when `path` lies inside the staging folder (lexically, no "..").
bool GeciciKlasordeMi(const std::string& path);

}  // namespace VemoraDosya
