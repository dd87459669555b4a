/*
 * Drives the external encoder and prober as child processes and turns their output into results
 * and progress lines. compressWithFFmpeg sniffs the staged file's type, takes an argument list
 * from KodlayiciArgumanlari, starts the encoder with a minimal environment and its stdout piped,
 * and asks the prober for the duration. It then hands the pipe to a detached thread running
 * ilerlemeOku, which turns the encoder's time= lines into percentages of that duration. The
 * executable paths come from the settings ffmpeg_yolu and ffprobe_yolu, with defaults relative to
 * the working directory. Uzanti and KodlanabilirAd check a client's file name before it may shape
 * an output path.
 */
#include "sistem/VemoraDosya/yardimcilar.hpp"

#include <re2/re2.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/process/child.hpp"
#include "platform/settings/env_file.hpp"
#include "sistem/VemoraDosya/vemora_dosya.hpp"

namespace VemoraDosya {
namespace {

// Parses the whole string as an integer: empty text, trailing characters or overflow give nothing.
// "12" parses, but "12a" and "+12" do not, because from_chars accepts no plus sign.
std::optional<long long> tam_sayi(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Same rules for a double; from_chars takes only ".", never ",", as the decimal point.
std::optional<double> ondalik(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Builds an error text shaped like `strconv.Atoi: parsing "x": invalid syntax`, naming the
// conversion that failed.
std::string gecersiz_sayi(std::string_view fonksiyon, std::string_view s) {
  return fmt::format("strconv.{}: parsing \"{}\": invalid syntax", fonksiyon, s);
}

}  // namespace

// An empty setting falls back to the default path.
std::string KodlayiciYolu() {
  std::string yol = settings::get("ffmpeg_yolu");
  return yol.empty() ? "./ffmpeg/ffmpeg" : yol;
}

std::string ProberYolu() {
  std::string yol = settings::get("ffprobe_yolu");
  return yol.empty() ? "./ffmpeg/ffprobe" : yol;
}

// For example, "01:02:03,5" splits into three pieces, its comma becomes a point, and the result is
// 1*3600 + 2*60 + 3.5 = 3723.5. Two or four pieces are refused, and only the first comma is
// replaced.
ZamanSonucu parseTime(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return {0, "Geçersiz zaman formatı"};
  auto saat = tam_sayi(parts[0]);
  if (!saat) return {0, gecersiz_sayi("Atoi", parts[0])};
  auto dakika = tam_sayi(parts[1]);
  if (!dakika) return {0, gecersiz_sayi("Atoi", parts[1])};
  std::string saniye_text(parts[2]);
  if (auto comma = saniye_text.find(','); comma != std::string::npos) saniye_text[comma] = '.';
  auto saniye = ondalik(saniye_text);
  if (!saniye) return {0, gecersiz_sayi("ParseFloat", saniye_text)};
  return {static_cast<double>(*saat * 3600 + *dakika * 60) + *saniye, std::nullopt};
}

// Runs the prober over `path` with input limited to local files, then trims its output and parses
// it as one number, so "12.480000\n" becomes 12.48. Output that is not a number gives a parse
// error and 0.
ZamanSonucu getDuration(const std::string& path, const std::string& prober) {
  process::SpawnOptions options;
  options.argv = {prober, "-v", "error", "-show_entries", "format=duration", "-of",
                  "default=noprint_wrappers=1:nokey=1", "-protocol_whitelist", "file", path};
  options.env = process::minimal_env();
  process::RunResult run = process::run(options);
  if (run.error) return {0, *run.error};
  std::string_view out = run.out;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.front()))) out.remove_prefix(1);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.remove_suffix(1);
  auto sure = ondalik(out);
  if (!sure) return {0, gecersiz_sayi("ParseFloat", out)};
  return {*sure, std::nullopt};
}

// Splits the stream into lines and keeps a partial line in `bekleyen` across reads. A
// progress=end.N% line prints N with a newline and stops the reading. A time= line prints the
// elapsed share ending in \r, so the next line overwrites it; time=00:00:30.00 with sure 120 gives
// 25%. The descriptor is closed on every exit.
void ilerlemeOku(int fd, double sure, const std::function<void(const std::string&)>& yaz,
                 const std::function<void(const std::string&)>& hataYaz) {
  static const RE2 zaman(R"(time=(\d+:\d+:\d+\.\d+))");
  static const RE2 son(R"(progress=end\.(\d+)%)");
  // A line longer than 64 KiB, or an unfinished tail that grows past that, ends the reading with
  // an error, so the buffer cannot grow without bound.
  constexpr std::size_t kEnUzunSatir = 64 * 1024;
  std::string bekleyen;
  char buf[8192];
  bool bitti = false;
  auto satir = [&](std::string_view line) {
    std::string grup;
    if (RE2::PartialMatch(line, son, &grup)) {
      auto yuzde = tam_sayi(grup);
      yaz(fmt::format("İlerleme: {}%\n", yuzde.value_or(0)));
      bitti = true;
      return;
    }
    // A duration of 0, as when the prober failed, skips the percentages and so avoids dividing by
    // zero.
    if (sure > 0 && RE2::PartialMatch(line, zaman, &grup)) {
      ZamanSonucu t = parseTime(grup);
      if (t.hata) return;
      // The cast truncates, so 29.9% is shown as 29%.
      yaz(fmt::format("İlerleme: {}%\r", static_cast<long long>(t.saniye / sure * 100)));
    }
  };
  while (!bitti) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      hataYaz(fmt::format("Error reading FFmpeg stdout: {}\n", std::strerror(errno)));
      break;
    }
    if (n == 0) {
      // At end of stream, a last line with no terminating newline is still examined.
      if (!bekleyen.empty()) satir(bekleyen);
      break;
    }
    bekleyen.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    bool uzun = false;
    // The loop stops in the middle of the buffer once the end marker has been seen; the \r of a
    // CRLF line is stripped before matching.
    for (std::size_t nl; !bitti && (nl = bekleyen.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kEnUzunSatir) {
        uzun = true;
        break;
      }
      std::string_view line(bekleyen.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      satir(line);
    }
    // Drops the lines already handled and keeps only the unfinished tail for the next read.
    bekleyen.erase(0, start);
    if (uzun || bekleyen.size() > kEnUzunSatir) {
      hataYaz("Error reading FFmpeg stdout: token too long\n");
      break;
    }
  }
  ::close(fd);
}

// "clip.tar.gz" gives ".gz". "a.b/c" gives nothing, because a separator follows its last dot, and
// "noext" gives nothing too.
std::string Uzanti(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

// The size bounds count the dot, so ".mp4" is 4 characters. "a.mp4" passes, while "a.m-4", "a."
// and "50%.mp4" fail.
bool KodlanabilirAd(std::string_view name) {
  if (name.find('%') != std::string_view::npos) return false;
  std::string ext = Uzanti(name);
  if (ext.size() < 2 || ext.size() > 9) return false;
  for (std::size_t i = 1; i < ext.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return false;
  return true;
}

// Each list starts with the whitelist and the input, then the type's options; every "OUT" in the
// list is replaced by `out`.
std::optional<std::vector<std::string>> KodlayiciArgumanlari(const std::string& mime, const std::string& in,
                                                             const std::string& out) {
  // The input may only be a plain local file: a client's text that sniffs as octet-stream (a playlist,
  // say) must not make the encoder open other files or network addresses.
  std::vector<std::string> girdi{"-protocol_whitelist", "file", "-i", in};
  std::vector<std::string> args;
  auto with = [&](std::initializer_list<const char*> rest) {
    // `args` is rebuilt from `girdi` on each call, and the caller gets the copy that is returned.
    args = girdi;
    for (const char* a : rest) args.emplace_back(a);
    for (auto& a : args)
      if (a == "OUT") a = out;
    return args;
  };
  // A prefix test, so "image/png" picks the image options and "video/mp4" the video ones.
  auto starts = [&](std::string_view prefix) { return mime.compare(0, prefix.size(), prefix) == 0; };
  if (starts("image"))
    return with({"-vcodec", "mjpeg", "-q:v", "5", "-vf",
                 "scale='min(1920,iw)':'min(1080,ih)':force_original_aspect_ratio=decrease", "-an", "-f", "image2",
                 "-hide_banner", "-nostats", "-loglevel", "quiet", "OUT", "-progress", "pipe:1"});
  // Untyped binary input is sent through the video options.
  if (starts("video") || starts("application/octet-stream"))
    return with({"-c:v", "h264_nvenc", "-preset", "p3", "-rc", "vbr_hq", "-cq", "30", "-b:v", "0", "-maxrate", "3000k",
                 "-bufsize", "6000k", "-profile:v", "high", "-level:v", "4.1", "-vf",
                 "scale=w=854:h=480:force_original_aspect_ratio=decrease", "-c:a", "aac", "-b:a", "64k", "-f", "mp4",
                 "-hide_banner", "-nostats", "-loglevel", "debug", "OUT", "-progress", "pipe:1"});
  if (starts("audio"))
    return with({"-vn", "-ar", "44100", "-ac", "2", "-b:a", "96k", "-threads", "8", "-hide_banner", "-nostats",
                 "-loglevel", "quiet", "OUT", "-progress", "pipe:1"});
  // Any other type, text included, gives nothing, and compressWithFFmpeg reports it as
  // unsupported.
  return std::nullopt;
}

// Returns the sniffed type on success. Every failure returns an empty type and a message, and only
// an encoder failure also carries the encoder's collected error output.
SikistirmaSonucu compressWithFFmpeg(const std::string& input, const std::string& output) {
  MimeSonucu mime = detectMimeType(input);
  if (mime.hata) return {"", "MIME türü tespit edilemedi: " + *mime.hata};
  logging::app("{}", mime.tip);
  auto args = KodlayiciArgumanlari(mime.tip, input, output);
  if (!args) return {"", "Desteklenmeyen MIME türü: " + mime.tip};

  process::SpawnOptions options;
  options.argv.push_back(KodlayiciYolu());
  options.argv.insert(options.argv.end(), args->begin(), args->end());
  options.env = process::minimal_env();
  options.pipe_stdout = true;
  std::string error;
  auto encoder = process::Child::spawn(options, error);
  if (!encoder) return {"", "FFmpeg başlatılamadı: " + error + " - "};

  // The prober runs while the encoder already works; its failure only suppresses percentages.
  double sure = getDuration(input, ProberYolu()).saniye;
  // take_stdout hands the pipe to the thread, which closes it. The thread is detached, so the wait
  // below does not wait for the progress printing to finish.
  int progress = encoder->take_stdout();
  std::thread([progress, sure] {
    ilerlemeOku(
        progress, sure, [](const std::string& s) { logging::out("{}", s); },
        [](const std::string& s) { ::write(STDERR_FILENO, s.data(), s.size()); });
  }).detach();

  // A failure text from wait is joined with the error output collected from the encoder.
  if (auto failure = encoder->wait())
    return {"", "FFmpeg işlem hatası: " + *failure + " - " + encoder->collected_stderr()};
  return {mime.tip, std::nullopt};
}

}  // namespace VemoraDosya
