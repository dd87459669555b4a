/*
 * Guesses a content type from the start of a body by testing an ordered table of signatures and
 * returning the first that matches. Each entry uses one of five kinds of test, and all of them
 * share the offset of the first non-whitespace byte, computed once per call. The text test sits
 * last as the catch-all. When even it fails, because a rejected control byte is present, the
 * result is application/octet-stream.
 */
#include "platform/web/mime_sniff.hpp"

#include <cstdint>
#include <vector>

namespace web {
namespace {

using namespace std::string_view_literals;

// Whitespace here is tab, line feed, form feed, carriage return and space; vertical tab is not
// included.
bool is_ws(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

struct Signature {
  enum Kind { Exact, Masked, Html, Mp4, Text } kind;
  std::string_view pattern;
  std::string_view mask;
  bool skip_ws;
  std::string_view type;

  bool matches(std::string_view data, std::size_t first_non_ws) const {
    switch (kind) {
      case Exact:
        // Data shorter than the pattern yields a shorter substring and so never matches.
        return data.substr(0, pattern.size()) == pattern;
      case Masked: {
        // Only the XML entry skips leading whitespace; the other masked entries test from the
        // first byte.
        if (skip_ws) data.remove_prefix(first_non_ws);
        if (data.size() < pattern.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i)
          if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
              static_cast<unsigned char>(pattern[i]))
            return false;
        return true;
      }
      case Html: {
        data.remove_prefix(first_non_ws);
        if (data.size() < pattern.size() + 1) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
          auto b = static_cast<unsigned char>(pattern[i]);
          auto d = static_cast<unsigned char>(data[i]);
          // Pattern tags are uppercase, and clearing bit 0x20 of a data byte makes letters compare
          // without regard to case; for example, "<html>" matches "<HTML".
          if (b >= 'A' && b <= 'Z') d &= 0xDF;
          if (b != d) return false;
        }
        // The tag must end with a space or '>', so "<BR>" does not match "<B" but does match the
        // later "<BR" entry.
        char next = data[pattern.size()];
        return next == ' ' || next == '>';
      }
      case Mp4: {
        if (data.size() < 12) return false;
        auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
        // The first four bytes are a big-endian box size; for example, a size of 24 checks brand
        // slots at offsets 8, 16 and 20.
        std::uint32_t box = at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
        // The box must fit inside the data and be a multiple of four.
        if (data.size() < box || box % 4 != 0) return false;
        if (data.substr(4, 4) != "ftyp") return false;
        for (std::uint32_t st = 8; st < box; st += 4) {
          if (st == 12) continue;  // the version field
          if (data.substr(st, 3) == "mp4") return true;
        }
        return false;
      }
      case Text:
        for (std::size_t i = first_non_ws; i < data.size(); ++i) {
          auto b = static_cast<unsigned char>(data[i]);
          // Tab, line feed, form feed, carriage return and 0x1B pass; every other byte below 0x20
          // rejects the data, and bytes above 0x1F all pass.
          if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
        }
        return true;
    }
    return false;
  }
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";

Signature html(std::string_view tag) { return {Signature::Html, tag, {}, false, kHtml}; }
Signature exact(std::string_view pattern, std::string_view type) { return {Signature::Exact, pattern, {}, false, type}; }
Signature masked(std::string_view pattern, std::string_view mask, std::string_view type, bool skip_ws = false) {
  return {Signature::Masked, pattern, mask, skip_ws, type};
}

const std::vector<Signature>& signatures() {
  // Order matters: the first matching entry wins, and the text entry must stay last because it
  // accepts any data free of the rejected control bytes.
  static const std::vector<Signature> table{
      html("<!DOCTYPE HTML"), html("<HTML"), html("<HEAD"), html("<SCRIPT"), html("<IFRAME"), html("<H1"),
      html("<DIV"), html("<FONT"), html("<TABLE"), html("<A"), html("<STYLE"), html("<TITLE"), html("<B"),
      html("<BODY"), html("<BR"), html("<P"), html("<!--"),
      masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", true),
      exact("%PDF-", "application/pdf"),
      exact("%!PS-Adobe-", "application/postscript"),
      // Byte-order marks.
      masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
      masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
      masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"),
      // Images.
      exact("\x00\x00\x01\x00"sv, "image/x-icon"),
      exact("\x00\x00\x02\x00"sv, "image/x-icon"),
      exact("BM", "image/bmp"),
      exact("GIF87a", "image/gif"),
      exact("GIF89a", "image/gif"),
      masked("RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"),
      exact("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
      exact("\xFF\xD8\xFF", "image/jpeg"),
      // Audio and video.
      masked("FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
      masked("ID3", "\xFF\xFF\xFF", "audio/mpeg"),
      masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"),
      masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"),
      masked("RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"),
      masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"),
      {Signature::Mp4, {}, {}, false, "video/mp4"},
      exact("\x1A\x45\xDF\xA3", "video/webm"),
      // Fonts.
      masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
             "application/vnd.ms-fontobject"),
      exact("\x00\x01\x00\x00"sv, "font/ttf"),
      exact("OTTO", "font/otf"),
      exact("ttcf", "font/collection"),
      exact("wOFF", "font/woff"),
      exact("wOF2", "font/woff2"),
      // Archives.
      exact("\x1F\x8B\x08", "application/x-gzip"),
      exact("PK\x03\x04", "application/zip"),
      exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
      exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
      exact("\x00\x61\x73\x6D"sv, "application/wasm"),
      {Signature::Text, {}, {}, false, "text/plain; charset=utf-8"},
  };
  return table;
}

}  // namespace

std::string sniff_content_type(std::string_view data) {
  // Only the first 512 bytes are examined.
  if (data.size() > 512) data = data.substr(0, 512);
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && is_ws(static_cast<unsigned char>(data[first_non_ws]))) ++first_non_ws;
  for (const Signature& sig : signatures())
    if (sig.matches(data, first_non_ws)) return std::string(sig.type);
  return "application/octet-stream";
}

}  // namespace web
