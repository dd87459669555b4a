#pragma once
// The external encoder and prober: compression of staged uploads and the progress shown while it runs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VemoraDosya {

struct ZamanSonucu {
  double saniye = 0;
  std::optional<std::string> hata;
};
// "hh:mm:ss.fraction" (a "," may stand for the point) into seconds.
ZamanSonucu parseTime(std::string_view text);

// The media's duration in seconds as the prober reports it; 0 with the error otherwise.
ZamanSonucu getDuration(const std::string& path, const std::string& prober);

// Reads the encoder's progress output from `fd` (taking it over) and prints the percentages through
// `yaz`; a reading failure goes to `hataYaz`.
void ilerlemeOku(int fd, double sure, const std::function<void(const std::string&)>& yaz,
                 const std::function<void(const std::string&)>& hataYaz);

struct SikistirmaSonucu {
  std::string mime;
  std::optional<std::string> hata;
};
SikistirmaSonucu compressWithFFmpeg(const std::string& input, const std::string& output);

// The encoder's arguments for a MIME type (without the executable); nothing for an unsupported type.
std::optional<std::vector<std::string>> KodlayiciArgumanlari(const std::string& mime, const std::string& in,
                                                             const std::string& out);
// The extension of a client's file name: from its last "." when no "/" or "\" follows, else empty.
std::string Uzanti(std::string_view name);
// Whether a client's file name may steer an encoder run: an extension of 1 to 8 letters or digits and
// no "%" anywhere (the image writer would read it as a numbered-file pattern).
bool KodlanabilirAd(std::string_view name);

std::string KodlayiciYolu();
std::string ProberYolu();

}  // namespace VemoraDosya
