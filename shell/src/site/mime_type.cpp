/*
 * Works out a site file's media type from its leading bytes and, failing that, from its name. A
 * fixed table of signature tests is scanned in order, and the first test that matches wins, so an
 * earlier entry hides later ones that share its prefix. Each test reads only the bytes it needs
 * and rejects a body too short to hold them. When no test matches, or the name ends in ".svg", the
 * text after the name's last dot is looked up in a table of endings, with "text/html" as the
 * default.
 */
#include "site/mime_type.h"

#include <array>
#include <cstdint>

namespace tovaren::site {
namespace {

using Bytes = std::string_view;

// The length is checked first so that substr never throws; a 2-byte body asked for 4 bytes at
// offset 0 simply fails.
bool has_at(Bytes body, std::size_t offset, Bytes magic) {
  return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
}

std::uint8_t byte_at(Bytes body, std::size_t i) { return static_cast<std::uint8_t>(body[i]); }

// Assembles four bytes least significant first, whatever the machine; the caller must make sure
// that i + 3 lies inside the body.
std::uint32_t le32(Bytes body, std::size_t i) {
  return static_cast<std::uint32_t>(byte_at(body, i)) | static_cast<std::uint32_t>(byte_at(body, i + 1)) << 8 |
         static_cast<std::uint32_t>(byte_at(body, i + 2)) << 16 | static_cast<std::uint32_t>(byte_at(body, i + 3)) << 24;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the body side is upper-cased, so every pattern must be written in upper case; a body
// shorter than at plus the pattern's length fails at once.
bool starts_with_ignoring_case(Bytes body, std::size_t at, Bytes upper_pattern) {
  if (body.size() < at + upper_pattern.size()) return false;
  for (std::size_t i = 0; i < upper_pattern.size(); ++i) {
    if (ascii_upper(body[at + i]) != upper_pattern[i]) return false;
  }
  return true;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- executables -------------------------------------------------------------

bool is_elf(Bytes b) { return has_at(b, 0, "\x7F" "ELF"); }

bool is_mach_o(Bytes b) {
  return has_at(b, 0, "\xFE\xED\xFA\xCE") || has_at(b, 0, "\xFE\xED\xFA\xCF") ||
         has_at(b, 0, "\xCE\xFA\xED\xFE") || has_at(b, 0, "\xCF\xFA\xED\xFE");
}

// "MZ" alone opens plenty of text; a PE file also carries "PE\0\0" where its
// DOS header points.
bool is_pe(Bytes b) {
  // A body of at least 0x40 bytes is required so that the four bytes read at 0x3C lie inside it.
  if (!has_at(b, 0, "MZ") || b.size() < 0x40) return false;
  const std::uint32_t pe = le32(b, 0x3C);
  // The offset comes from the body itself; when it points past the end, has_at returns false
  // instead of reading.
  return has_at(b, pe, Bytes("PE\0\0", 4));
}

bool is_wasm(Bytes b) { return has_at(b, 0, Bytes("\0asm", 4)); }

// ---- images --------------------------------------------------------------------

bool is_png(Bytes b) { return has_at(b, 0, "\x89PNG\r\n\x1A\n"); }
bool is_jpeg(Bytes b) { return has_at(b, 0, "\xFF\xD8\xFF"); }
bool is_gif(Bytes b) { return has_at(b, 0, "GIF87a") || has_at(b, 0, "GIF89a"); }
bool is_riff(Bytes b, Bytes kind) { return has_at(b, 0, "RIFF") && has_at(b, 8, kind); }
bool is_webp(Bytes b) { return is_riff(b, "WEBP"); }
// Besides the four leading bytes, the two bytes at offsets 4 and 5 must not both be zero; is_cur
// below applies the same rule.
bool is_ico(Bytes b) { return b.size() >= 6 && has_at(b, 0, Bytes("\0\0\1\0", 4)) && (byte_at(b, 4) | byte_at(b, 5)) != 0; }
bool is_cur(Bytes b) { return b.size() >= 6 && has_at(b, 0, Bytes("\0\0\2\0", 4)) && (byte_at(b, 4) | byte_at(b, 5)) != 0; }
// "BM" opens words too: require the header's two reserved fields to be zero.
bool is_bmp(Bytes b) { return has_at(b, 0, "BM") && b.size() >= 14 && has_at(b, 6, Bytes("\0\0\0\0", 4)); }
bool is_tiff(Bytes b) { return has_at(b, 0, Bytes("II*\0", 4)) || has_at(b, 0, Bytes("MM\0*", 4)); }
bool is_psd(Bytes b) { return has_at(b, 0, "8BPS"); }
bool is_jxl(Bytes b) {
  return has_at(b, 0, "\xFF\x0A") || has_at(b, 0, Bytes("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

// ISO base media files name their brand after "ftyp" at offset 4.
bool has_brand(Bytes b, Bytes brand) { return has_at(b, 4, "ftyp") && has_at(b, 8, brand); }
bool is_avif(Bytes b) { return has_brand(b, "avif") || has_brand(b, "avis"); }
bool is_heic(Bytes b) { return has_brand(b, "heic") || has_brand(b, "heix") || has_brand(b, "mif1"); }

// ---- video and audio --------------------------------------------------------------

bool is_m4a(Bytes b) { return has_brand(b, "M4A "); }
bool is_quicktime(Bytes b) { return has_brand(b, "qt  "); }
// Any "ftyp" file not claimed by the brand tests before it in the table counts as MP4, provided it
// has at least 12 bytes.
bool is_mp4(Bytes b) { return has_at(b, 4, "ftyp") && b.size() >= 12; }
bool is_matroska(Bytes b) { return has_at(b, 0, "\x1A\x45\xDF\xA3"); }
// substr clamps to the body's length, so a body shorter than 64 bytes is searched whole.
bool is_webm(Bytes b) { return is_matroska(b) && b.substr(0, 64).find("webm") != Bytes::npos; }
bool is_avi(Bytes b) { return is_riff(b, "AVI "); }
bool is_flv(Bytes b) { return has_at(b, 0, "FLV\x01"); }
bool is_mpeg(Bytes b) { return has_at(b, 0, Bytes("\0\0\1\xBA", 4)) || has_at(b, 0, Bytes("\0\0\1\xB3", 4)); }
bool is_ogg(Bytes b) { return has_at(b, 0, "OggS"); }
bool is_wav(Bytes b) { return is_riff(b, "WAVE"); }
bool is_flac(Bytes b) { return has_at(b, 0, "fLaC"); }
bool is_midi(Bytes b) { return has_at(b, 0, "MThd"); }
bool is_mp3(Bytes b) {
  return has_at(b, 0, "ID3") || has_at(b, 0, "\xFF\xFB") || has_at(b, 0, "\xFF\xF3") || has_at(b, 0, "\xFF\xF2");
}
bool is_aac(Bytes b) { return has_at(b, 0, "\xFF\xF1") || has_at(b, 0, "\xFF\xF9"); }

// ---- fonts -----------------------------------------------------------------------

bool is_woff(Bytes b) { return has_at(b, 0, "wOFF"); }
bool is_woff2(Bytes b) { return has_at(b, 0, "wOF2"); }
bool is_ttf(Bytes b) { return has_at(b, 0, Bytes("\0\1\0\0\0", 5)); }
bool is_otf(Bytes b) { return has_at(b, 0, Bytes("OTTO\0", 5)); }

// ---- documents and archives --------------------------------------------------------

bool is_pdf(Bytes b) { return has_at(b, 0, "%PDF-"); }
bool is_rtf(Bytes b) { return has_at(b, 0, "{\\rtf"); }
bool is_postscript(Bytes b) { return has_at(b, 0, "%!PS-"); }
bool is_sqlite(Bytes b) { return has_at(b, 0, Bytes("SQLite format 3\0", 16)); }
bool is_zip(Bytes b) {
  return has_at(b, 0, "PK\x03\x04") || has_at(b, 0, "PK\x05\x06") || has_at(b, 0, "PK\x07\x08");
}
bool is_gzip(Bytes b) { return has_at(b, 0, "\x1F\x8B\x08"); }
// The fourth byte must be a digit from 1 to 9, and the size check keeps byte_at in range.
bool is_bzip2(Bytes b) { return has_at(b, 0, "BZh") && b.size() >= 4 && byte_at(b, 3) >= '1' && byte_at(b, 3) <= '9'; }
bool is_xz(Bytes b) { return has_at(b, 0, Bytes("\xFD" "7zXZ\0", 6)); }
bool is_7z(Bytes b) { return has_at(b, 0, "7z\xBC\xAF\x27\x1C"); }
bool is_rar(Bytes b) { return has_at(b, 0, "Rar!\x1A\x07"); }
bool is_zstd(Bytes b) { return has_at(b, 0, "\x28\xB5\x2F\xFD"); }
// The marker sits at offset 257, so any body shorter than 262 bytes is not tar.
bool is_tar(Bytes b) { return has_at(b, 257, "ustar"); }
bool is_ar(Bytes b) { return has_at(b, 0, "!<arch>\n"); }

// ---- text ---------------------------------------------------------------------------

bool is_html(Bytes b) {
  std::size_t i = 0;
  while (i < b.size() && is_white(b[i])) ++i;
  static constexpr std::array<Bytes, 17> kOpenings = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (Bytes opening : kOpenings) {
    if (!starts_with_ignoring_case(b, i, opening)) continue;
    const std::size_t after = i + opening.size();
    // An opening counts only if a space or '>' follows it, so "<Bob" does not pass as "<B"; an
    // opening that ends the body is rejected.
    if (after < b.size() && (b[after] == ' ' || b[after] == '>')) return true;
  }
  return false;
}

bool is_xml(Bytes b) {
  std::size_t i = 0;
  // A byte-order mark and whitespace may come before the declaration, in any order and any number.
  for (;;) {
    if (i < b.size() && is_white(b[i])) {
      ++i;
    } else if (has_at(b, i, "\xEF\xBB\xBF")) {
      i += 3;
    } else {
      break;
    }
  }
  return starts_with_ignoring_case(b, i, "<?XML");
}

// The size test asks for a third byte after "#!", so a body of just "#!" is not a script.
bool is_shell_script(Bytes b) { return b.size() >= 3 && has_at(b, 0, "#!"); }

// One entry of the sniffing table: a test on the whole body and the type that a match gives.
struct Signature {
  bool (*matches)(Bytes);
  std::string_view type;
};

// Order matters where formats share a prefix: the specific ISO brands before
// plain MP4, WebM before Matroska, and the text rules last.
constexpr Signature kSignatures[] = {
    {is_elf, "application/x-executable"},
    {is_mach_o, "application/x-mach-binary"},
    {is_pe, "application/vnd.microsoft.portable-executable"},
    {is_wasm, "application/wasm"},
    {is_png, "image/png"},
    {is_jpeg, "image/jpeg"},
    {is_gif, "image/gif"},
    {is_webp, "image/webp"},
    {is_ico, "image/vnd.microsoft.icon"},
    {is_cur, "image/x-icon"},
    {is_bmp, "image/bmp"},
    {is_tiff, "image/tiff"},
    {is_psd, "image/vnd.adobe.photoshop"},
    {is_jxl, "image/jxl"},
    {is_avif, "image/avif"},
    {is_heic, "image/heic"},
    {is_m4a, "audio/mp4"},
    {is_quicktime, "video/quicktime"},
    {is_mp4, "video/mp4"},
    {is_webm, "video/webm"},
    {is_matroska, "video/x-matroska"},
    {is_avi, "video/x-msvideo"},
    {is_flv, "video/x-flv"},
    {is_mpeg, "video/mpeg"},
    {is_ogg, "audio/ogg"},
    {is_wav, "audio/wav"},
    {is_flac, "audio/flac"},
    {is_midi, "audio/midi"},
    {is_mp3, "audio/mpeg"},
    {is_aac, "audio/aac"},
    {is_woff, "font/woff"},
    {is_woff2, "font/woff2"},
    {is_ttf, "font/ttf"},
    {is_otf, "font/otf"},
    {is_pdf, "application/pdf"},
    {is_rtf, "application/rtf"},
    {is_postscript, "application/postscript"},
    {is_sqlite, "application/vnd.sqlite3"},
    {is_zip, "application/zip"},
    {is_gzip, "application/gzip"},
    {is_bzip2, "application/x-bzip2"},
    {is_xz, "application/x-xz"},
    {is_7z, "application/x-7z-compressed"},
    {is_rar, "application/vnd.rar"},
    {is_zstd, "application/zstd"},
    {is_tar, "application/x-tar"},
    {is_ar, "application/x-archive"},
    {is_html, "text/html"},
    {is_xml, "text/xml"},
    {is_shell_script, "text/x-shellscript"},
};

// Maps a name's ending, without its dot, to a type; the comparison is exact and case-sensitive.
struct Ending {
  std::string_view ending;
  std::string_view type;
};

constexpr Ending kEndings[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

}  // namespace

std::optional<std::string_view> sniff_signature(std::string_view body) {
  // An empty body matches no test, since every test needs at least one byte, so it gives none.
  for (const Signature& s : kSignatures) {
    if (s.matches(body)) return s.type;
  }
  return std::nullopt;
}

std::string_view mime_type_for_name(std::string_view name) {
  // For "a.b/style" the last dot lies in a directory name, so the ending is "b/style", which is
  // unknown.
  const auto dot = name.rfind('.');
  // A name with no dot is compared whole, so a name of just "css" gets text/css.
  const std::string_view ending = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const Ending& e : kEndings) {
    if (e.ending == ending) return e.type;
  }
  // Unknown endings, including the empty one after a trailing dot, are served as HTML.
  return "text/html";
}

std::string_view mime_type_for(std::string_view body, std::string_view name) {
  // Without this test, an SVG opening with "<?xml" would sniff as text/xml; the name gives
  // image/svg+xml instead.
  if (!name.ends_with(".svg")) {
    const auto sniffed = sniff_signature(body);
    // A "text/plain" sniff is not taken as final; the name decides instead.
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return mime_type_for_name(name);
}

}  // namespace tovaren::site
