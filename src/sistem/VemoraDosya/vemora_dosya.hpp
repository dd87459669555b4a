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
  // Runs the encoder over the staged file; always succeeds and marks the record processed. Nothing is
  // given to the encoder unless the staged file lies in the staging folder and the client's name may
  // steer it (KodlanabilirAd).
  void Isle();
  // Stores the staged file in the file store under Id with the metadata. Errors carry status 500.
  web::MaybeError KaydetGridFs(const value::Map& metadata) const;
  // Removes the staged and processed copies, only ever inside the staging folder; always succeeds.
  void TemizleDosyalar();
};

inline const std::string kKova = "go_files";

struct GridFsSonucu {
  value::ObjectId id;  // the stored id, or all zeros on failure
  std::optional<web::Error> hata;
};
// Writes the file at `path` into the bucket "go_files" under `id`; the stored name is the path's last
// component with every "-processed" removed.
GridFsSonucu saveToGridFS(const std::string& path, const value::Map& metadata, const value::ObjectId& id);
std::optional<std::string> DeleteFromGridfs(const value::ObjectId& id);

// The whole life of an upload that is kept: Kaydet, Isle, KaydetGridFs with the metadata, and
// TemizleDosyalar, each run whatever the one before it did; the outcomes are not examined.
void SaklaVeTemizle(VemoraDosya dosya, const value::Map& metadata);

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
