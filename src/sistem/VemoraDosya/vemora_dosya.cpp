/*
 * Moves one uploaded file through a staging folder and into GridFS. Kaydet copies the upload into
 * kGeciciKlasor under a name that starts with Id in hex, rewrites Path to that copy and records
 * the MIME type sniffed from its bytes. Isle hands the staged copy to the encoder, KaydetGridFs
 * uploads Path through saveToGridFS, and TemizleDosyalar unlinks Path and ProcessedPath. The
 * encoder, the upload and the deletions act only on paths that GeciciKlasordeMi accepts, so Kaydet
 * has to run first. parseContentDisposition and SonBilesen take apart the names that clients send.
 */
#include "sistem/VemoraDosya/vemora_dosya.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/mongo/gridfs.hpp"
#include "platform/web/mime_sniff.hpp"
#include "sistem/vemora_mongo/vemo_mongo.hpp"
#include "sistem/VemoraDosya/yardimcilar.hpp"

namespace VemoraDosya {
namespace {

// Gives the text for the current errno, so call it right after the failing system call, before
// anything else can overwrite errno.
std::string cause() { return std::strerror(errno); }

// Every failure in this file's record methods is reported with status 500.
web::Error hata(std::string mesaj) { return web::Error{500, std::move(mesaj)}; }

// Owns a descriptor and closes it when the scope ends, so each early return below releases the
// files it opened; a negative fd has nothing to close.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The result holds either a type or an error text; an empty file gives an error rather than an
// empty type.
MimeSonucu detectMimeType(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return {"", "Dosya açılamadı: open " + path + ": " + cause()};
  std::string buffer(512, '\0');
  ssize_t n;
  // The read is retried only when a signal interrupted it; one successful read, however short, is
  // all that gets sniffed.
  do {
    n = ::read(file.fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {"", "Dosya okunamadı: read " + path + ": " + cause()};
  if (n == 0) return {"", "Dosya okunamadı: EOF"};
  // The whole zero-padded buffer is sniffed, not only the bytes read.
  return {web::sniff_content_type(buffer), std::nullopt};
}

web::MaybeError VemoraDosya::Kaydet() {
  // Path at this point is a suffix that gets appended to the staged name, so it must not be empty.
  if (!File) return hata("File is nil");
  if (Path.empty()) return hata("Path is empty");
  Fd upload{::open(File->path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (upload.fd < 0) return hata("Error opening file: open " + File->file_name + ": " + cause());

  struct stat st;
  // The folder is created only when stat reports that it does not exist; any other stat failure
  // falls through to the open below.
  if (::stat(kGeciciKlasor.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(kGeciciKlasor, ec);
    // The mode is set to 0755 only after the folder was created successfully.
    if (!ec) ::chmod(kGeciciKlasor.c_str(), 0755);
    if (ec) return hata("Error creating temp directory: mkdir " + kGeciciKlasor + ": " + ec.message());
  }

  // Path is rewritten in place: a Path of "-a.mp4" becomes "ffmpeg/files/<Id in hex>-a.mp4", and
  // every later step reads this staged path.
  Path = kGeciciKlasor + "/" + Id.hex() + Path;
  // O_TRUNC empties any file left over under the same name.
  Fd staged{::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (staged.fd < 0) return hata("Error creating temp file: open " + Path + ": " + cause());

  // Copies in 5 MiB chunks; the inner loop repeats write until every byte read has been written,
  // because write may accept fewer bytes than it was asked to take.
  std::string buffer(5 * 1024 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(upload.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hata("Error reading file: read " + File->file_name + ": " + cause());
    if (n == 0) break;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(staged.fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return hata("Error writing to temp file: write " + Path + ": " + cause());
      done += static_cast<std::size_t>(w);
    }
  }

  // The type comes from the staged bytes themselves, and no type the client declared is used.
  MimeSonucu mime = detectMimeType(Path);
  if (mime.hata) return hata("Error detecting MIME type: " + *mime.hata);
  if (mime.tip.empty()) return hata("Failed to detect MIME type");
  MimeType = mime.tip;
  // Saved is set only after both the copy and the type detection have succeeded.
  Saved = true;
  return std::nullopt;
}

// The check is lexical only and follows no symbolic link. "ffmpeg/files/./a.mp4" normalises to
// "ffmpeg/files/a.mp4" and passes. "ffmpeg/files" alone fails because nothing follows it.
// "/ffmpeg/files/a" fails because its first component is the root. "ffmpeg/files/../x" normalises
// to "ffmpeg/x" and fails.
bool GeciciKlasordeMi(const std::string& path) {
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  auto it = p.begin();
  for (const char* part : {"ffmpeg", "files"}) {
    if (it == p.end() || *it != part) return false;
    ++it;
  }
  if (it == p.end()) return false;
  for (; it != p.end(); ++it)
    if (*it == "..") return false;
  return true;
}

// The output name is the staged path plus the extension of the client's name, so "…/ab-x" with the
// name "clip.MOV" gives "…/ab-x.MOV". Processed and ProcessedPath are set whether or not the
// encoder ran, and the encoder's result is discarded.
void VemoraDosya::Isle() {
  std::string ad = File ? File->file_name : std::string();
  std::string cikti = Path + Uzanti(ad);
  if (GeciciKlasordeMi(Path) && KodlanabilirAd(ad)) compressWithFFmpeg(Path, cikti);
  Processed = true;
  ProcessedPath = cikti;
}

GridFsSonucu saveToGridFS(const std::string& path, const value::Map& metadata, const value::ObjectId& id) {
  std::string ad = std::filesystem::path(path).filename().string();
  // Removes every occurrence of the 10-character "-processed" and searches again from the start
  // after each erase, so "a-processed.mp4" is stored as "a.mp4".
  for (std::size_t at; (at = ad.find("-processed")) != std::string::npos;) ad.erase(at, 10);
  // Only staged files are read; anything else fails as a file that cannot be opened.
  std::optional<mongo::GridFsError> hata;
  if (!GeciciKlasordeMi(path)) {
    hata = mongo::GridFsError{mongo::GridFsError::Open, "open " + path + ": dosya hazırlık klasöründe değil"};
  } else {
    hata = mongo::upload_file(*vemora_mongo::Client, vemora_mongo::kVeritabani, kKova, id, ad, metadata, path);
  }
  // On success the caller's id comes back unchanged; on failure each stage gets its own prefix in
  // front of the store's message.
  if (!hata) return {id, std::nullopt};
  std::string mesaj;
  switch (hata->stage) {
    case mongo::GridFsError::Bucket: mesaj = "GridFS Bucket oluşturulamadı: "; break;
    case mongo::GridFsError::Open: mesaj = "Dosya açılamadı: "; break;
    case mongo::GridFsError::Stream: mesaj = "Upload stream oluşturulamadı: "; break;
    case mongo::GridFsError::Write: mesaj = "Dosya GridFS'ye yazılamadı: "; break;
  }
  return {value::ObjectId{}, web::Error{500, mesaj + hata->message}};
}

// Uploads Path, so it has to run after Kaydet has moved Path into the staging folder; otherwise
// saveToGridFS refuses it as a file that cannot be opened.
web::MaybeError VemoraDosya::KaydetGridFs(const value::Map& metadata) const {
  GridFsSonucu sonuc = saveToGridFS(Path, metadata, Id);
  if (sonuc.hata) return web::Error{500, "Error saving to GridFS: " + sonuc.hata->message};
  return std::nullopt;
}

// Deletes from the same database and bucket that saveToGridFS writes to.
std::optional<std::string> DeleteFromGridfs(const value::ObjectId& id) {
  return mongo::delete_file(*vemora_mongo::Client, vemora_mongo::kVeritabani, kKova, id);
}

// Takes the record by value, so the Path and flags that the steps set stay in this copy and never
// reach the caller.
void SaklaVeTemizle(VemoraDosya dosya, const value::Map& metadata) {
  dosya.Kaydet();
  dosya.Isle();
  dosya.KaydetGridFs(metadata);
  dosya.TemizleDosyalar();
}

void VemoraDosya::TemizleDosyalar() {
  // Each path is removed only if it is set and lies in the staging folder, and unlink failures are
  // ignored.
  for (const std::string* path : {&Path, &ProcessedPath})
    if (!path->empty() && GeciciKlasordeMi(*path)) ::unlink(path->c_str());
}

// For example, `form-data; name="f"; filename="a.jpg"` gives name=f and filename=a.jpg, while
// "form-data" has no "=" and is skipped. Text is not trimmed around "=", so "A = b" gives the key
// "a " and the value " b". A ";" inside quotes still splits.
std::map<std::string, std::string> parseContentDisposition(const std::string& header) {
  std::map<std::string, std::string> out;
  std::string_view rest = header;
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  for (;;) {
    std::size_t semi = rest.find(';');
    std::string_view piece = trim(rest.substr(0, semi));
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string name(piece.substr(0, eq));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = piece.substr(eq + 1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      out[name] = std::string(value);
    }
    if (semi == std::string_view::npos) break;
    rest = rest.substr(semi + 1);
  }
  return out;
}

// Trailing separators are dropped first (one character is always kept), then everything up to the
// last separator, then a leading drive letter and colon. "C:\dir\a.jpg" gives "a.jpg", "dir/"
// gives "dir", "C:a.jpg" gives "a.jpg" and "/" stays "/".
std::string SonBilesen(std::string_view name) {
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos && name.size() > 1) name = name.substr(sep + 1);
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.remove_prefix(2);
  return std::string(name);
}

}  // namespace VemoraDosya
