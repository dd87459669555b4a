/*
 * Tests content sniffing, the Content-Disposition parser, the staging-name helpers and the
 * streaming multipart parser. body_of builds a multipart body from raw part texts around a
 * boundary. read_file reads back what the parser wrote under /tmp. The same body is fed in pieces
 * of several sizes, to show that the result does not depend on how the input is split.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/web/mime_sniff.hpp"
#include "platform/web/multipart.hpp"
#include "sistem/VemoraDosya/vemora_dosya.hpp"

TEST(MimeSniff, SignaturesAndTextRules) {
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(20, 'x');
  auto padded = [](std::string s) {
    // Sniffing sees 512 bytes. resize pads shorter samples with zeros and cuts longer ones, so 600
    // letters become 512 letters with no zero byte and sniff as text.
    s.resize(512, '\0');
    return s;
  };
  struct Case {
    std::string data;
    const char* type;
  } cases[] = {
      {padded(std::string(100, 'a')), "application/octet-stream"},  // short text: zero padding counts as binary
      {padded(std::string(600, 'a')), "text/plain; charset=utf-8"},
      {padded(png), "image/png"},
      {padded("\xFF\xD8\xFF\xE0"), "image/jpeg"},
      {padded("GIF89a"), "image/gif"},
      {padded("BM"), "image/bmp"},
      {padded("%PDF-1.7"), "application/pdf"},
      {padded("  <!doctype html><p>x"), "text/html; charset=utf-8"},
      {padded("<p>"), "text/html; charset=utf-8"},
      {padded("<?xml version"), "text/xml; charset=utf-8"},
      {padded(std::string("\xEF\xBB\xBF") + "hi"), "text/plain; charset=utf-8"},
      {padded(std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)), "image/webp"},
      {padded(std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16)), "audio/wave"},
      {padded("ID3\x03"), "audio/mpeg"},
      {padded(std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom", 24)), "video/mp4"},
      {padded(std::string("\x1A\x45\xDF\xA3", 4)), "video/webm"},
      {padded("PK\x03\x04"), "application/zip"},
      {padded("\x1F\x8B\x08"), "application/x-gzip"},
      {std::string(), "text/plain; charset=utf-8"},
      {std::string("II*\0", 4), "application/octet-stream"},  // TIFF is not in the table
  };
  // Spaces before HTML are allowed, a UTF-8 byte-order mark marks text, and empty input counts as
  // text. The RIFF and MP4 samples need explicit lengths because they contain zero bytes.
  for (const auto& c : cases) EXPECT_EQ(web::sniff_content_type(c.data), c.type) << c.data.substr(0, 12);
}

TEST(ContentDisposition, ParsesLikeTheStagingRules) {
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(VemoraDosya::parseContentDisposition("form-data"), M{});
  EXPECT_EQ(VemoraDosya::parseContentDisposition(R"(form-data; name="507f1f77bcf86cd799439011"; filename="a b.png")"),
            (M{{"name", "507f1f77bcf86cd799439011"}, {"filename", "a b.png"}}));
  // Parameter names are lowercased, and a later name replaces an earlier one. Spaces around = are
  // not trimmed, so a value that begins with a space keeps its quote.
  EXPECT_EQ(VemoraDosya::parseContentDisposition(R"(form-data; NAME=x; name="y")"), (M{{"name", "y"}}));
  EXPECT_EQ(VemoraDosya::parseContentDisposition(R"(form-data; name = "x")"), (M{{"name ", " \"x"}}));
  EXPECT_EQ(VemoraDosya::parseContentDisposition(R"(x; a=""b"")"), (M{{"a", "b"}}));
}

TEST(StagingNames, LastComponentAndConfinement) {
  struct Case {
    const char* in;
    const char* out;
  } names[] = {{"photo.jpg", "photo.jpg"}, {"a/b/c.png", "c.png"}, {"C:\\Users\\x\\y.gif", "y.gif"},
               {"C:y.gif", "y.gif"},       {"../../etc/passwd", "passwd"}, {"dir/", "dir"}};
  // Only the text after the last / or \, or after a drive colon, is kept, and a trailing separator
  // is ignored.
  for (const auto& n : names) EXPECT_EQ(VemoraDosya::SonBilesen(n.in), n.out) << n.in;
  // A path is inside the staging folder only if it lies below ffmpeg/files/, optionally written
  // with ./, and contains no .. component. The folder itself and absolute paths are outside.
  EXPECT_TRUE(VemoraDosya::GeciciKlasordeMi("ffmpeg/files/abc.png"));
  EXPECT_TRUE(VemoraDosya::GeciciKlasordeMi("./ffmpeg/files/abc.png"));
  EXPECT_FALSE(VemoraDosya::GeciciKlasordeMi("ffmpeg/files/../x"));
  EXPECT_FALSE(VemoraDosya::GeciciKlasordeMi("photo.jpg"));
  EXPECT_FALSE(VemoraDosya::GeciciKlasordeMi("ffmpeg/files"));
  EXPECT_FALSE(VemoraDosya::GeciciKlasordeMi("/etc/passwd"));
}

namespace {
std::string body_of(const std::string& boundary, const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p + "\r\n";
  return out + "--" + boundary + "--\r\n";
}
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(Multipart, StreamsFilePartsToDiskAndKeepsTextFields) {
  std::string payload(300000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::string body = body_of("XyZ", {
      "Content-Disposition: form-data; name=\"req_body\"\r\n\r\n{\"a\":1}",
      "Content-Disposition: form-data; name=\"507f1f77bcf86cd799439011\"; filename=\"C:\\\\x\\\\p.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" + payload,
      "Content-Disposition: form-data; name=\"507f1f77bcf86cd799439011\"; filename=\"two.txt\"\r\n\r\n",
      "Content-Disposition: form-data; name=\"dosya\"; filename=\"three.txt\"\r\n\r\n--XyZ-not-a-boundary",
  });
  // Any split of the input gives the same form.
  for (std::size_t piece : {1ul, 7ul, 4096ul, body.size()}) {
    web::MultipartParser parser("XyZ", "/tmp");
    // Every feed must succeed, even one-byte pieces that split boundary and header lines.
    for (std::size_t i = 0; i < body.size(); i += piece) ASSERT_TRUE(parser.feed(std::string_view(body).substr(i, piece)));
    auto form = parser.finish();
    ASSERT_TRUE(form) << piece;
    ASSERT_EQ(form->values.size(), 1u);
    EXPECT_EQ(*form->value("req_body"), "{\"a\":1}");
    ASSERT_EQ(form->files.size(), 2u);
    EXPECT_EQ(form->files[0].first, "507f1f77bcf86cd799439011");
    ASSERT_EQ(form->files[0].second.size(), 2u);
    const auto& big = *form->files[0].second[0];
    // Backslash escapes in the quoted filename are undone, so header text C:\\x\\p.bin becomes
    // C:\x\p.bin. The name is kept whole, not cut to its last component.
    EXPECT_EQ(big.file_name, "C:\\x\\p.bin");
    EXPECT_EQ(big.size, payload.size());
    EXPECT_EQ(read_file(big.path), payload);
    EXPECT_EQ(form->files[0].second[1]->size, 0u);
    // Boundary text followed by neither CRLF nor -- is content, even straight after the part
    // headers.
    EXPECT_EQ(read_file(form->files[1].second[0]->path), "--XyZ-not-a-boundary");
  }
}

TEST(Multipart, MalformedFormsGiveNoForm) {
  std::vector<std::string> bad = {
      "no boundary at all",
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated",
      "--XyZ\r\nBroken header line\r\n\r\nx\r\n--XyZ--",
      "--XyZ\r\n" + std::string(20000, 'h') + "\r\n\r\nx\r\n--XyZ--",
  };
  // Each of these bodies must leave finish() with no form, whatever feed returned.
  for (const auto& b : bad) {
    web::MultipartParser parser("XyZ", "/tmp");
    parser.feed(b);
    EXPECT_FALSE(parser.finish()) << b.substr(0, 40);
  }
  EXPECT_FALSE(web::multipart_boundary("application/json"));
  // A boundary is read only from a multipart content type, and quotes around it are removed.
  EXPECT_EQ(web::multipart_boundary("multipart/form-data; boundary=\"a b\"").value_or(""), "a b");
}
