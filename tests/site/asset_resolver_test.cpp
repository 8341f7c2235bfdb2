// How a key of the scheme handler becomes a file of the site and its type.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "compress.h"
#include "memory_table.h"
#include "site/asset_resolver.h"
#include "site/brotli_body.h"
#include "site/mime_type.h"
#include "common/percent_decode.h"
#include "common/utf8.h"
#include "tovaren_site_test_noindex.h"
#include "tovaren_site_test_table.h"

namespace fs = std::filesystem;
using namespace tovaren::site;
using tovaren::is_valid_utf8;
using tovaren::repair_utf8;
using tovaren::percent_decode;

namespace {

// The UTF-8 form of U+FFFD, which the name rules and repair_utf8 put in place of invalid bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// Reads a fixture file byte for byte from the build tree, as the exact reference for resolved
// bodies.
std::string staged(const std::string& relative) {
  std::ifstream in(fs::path(TOVAREN_BINARY_DIR) / "tests/site/fixture-root" / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every leading "/" is removed, an empty result or a trailing "/" gains "index.html", and escapes
// are left encoded, so "/%2F" stays "%2F".
TEST(AssetName, RequestPathToKey) {
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {
      {"/", "index.html"},          {"", "index.html"},          {"//", "index.html"},
      {"/bazi", "bazi"},            {"//x", "x"},                {"///a/b", "a/b"},
      {"/bazi/", "bazi/index.html"}, {"/a//", "a//index.html"},  {"/%2F", "%2F"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_for_request_path(c.path), c.key) << c.path;
}

// As the cases show, one raw trailing "/" is dropped, then an empty key becomes "index.html", then
// the key is percent-decoded and made valid UTF-8, then one leading "/" is dropped. So "%2F"
// passes the empty check and only afterwards becomes "". Incomplete escapes stay literal, "+" is
// not a space, and "%00" gives a NUL byte.
TEST(AssetName, FollowsTheKeyRules) {
  struct Case {
    std::string key, name;
  };
  const Case cases[] = {
      {"index.html", "index.html"},
      {"", "index.html"},
      {"/", "index.html"},                       // the trailing "/" goes first, then empty
      {"bazi/", "bazi"},
      {"bazi//", "bazi/"},                       // only one trailing "/"
      {"/bazi", "bazi"},
      {"//bazi", "/bazi"},                       // only one leading "/"
      {"%2Fabc", "abc"},                         // decoded before the leading "/" goes
      {"%2F%2Fabc", "/abc"},
      {"%2F", ""},                               // not empty when checked, empty after
      {"%62azi", "bazi"},
      {"shared/coins/%E6%9D%A5%E6%BA%90.md", "shared/coins/来源.md"},
      {"shared/coins/来源.md", "shared/coins/来源.md"},
      {"%FF", kFffd},
      {"a%E6%9Db", "a" + kFffd + "b"},
      {"%zz%4", "%zz%4"},
      {"%", "%"},
      {"a%2fb", "a/b"},
      {"%00", std::string(1, '\0')},
      {"a+b", "a+b"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_name_for_key(c.key), c.name) << c.key;
}

// Four table keys are tried in order: the name itself, the name with ".html", the name as a folder
// index, and finally the home page. The last two entries are the same for an empty name.
TEST(AssetName, CandidatesEndAtTheHomePage) {
  const std::array<std::string, 4> expected = {"/bazi", "/bazi.html", "/bazi/index.html", "/index.html"};
  EXPECT_EQ(candidate_keys("bazi"), expected);
  const std::array<std::string, 4> root = {"/", "/.html", "//index.html", "/index.html"};
  EXPECT_EQ(candidate_keys(""), root);
}

// The first candidate present in the table wins, and its type comes from the name asked for and
// the body. "bazi/index.html" falls through to "/index.html" because none of its first three
// candidates exists in the fixture.
TEST(AssetResolver, FindsTheFirstCandidateWithTheSiteOwnTypes) {
  struct Case {
    std::string key, table_key, mime;
  };
  const Case cases[] = {
      {"index.html", "/index.html", "text/html"},
      {"bazi", "/bazi.html", "text/html"},
      {"bazi.html", "/bazi.html", "text/html"},
      {"bazi/rizhu/xinhai", "/bazi/rizhu/xinhai.html", "text/html"},
      {"%62azi", "/bazi.html", "text/html"},
      {"bazi/index.html", "/index.html", "text/html"},
      {"no/such/path", "/index.html", "text/html"},
      {"api/x", "/index.html", "text/html"},
      {"shared/app.js", "/shared/app.js", "text/javascript"},
      {"shared/style.css", "/shared/style.css", "text/css"},
      {"images/dot.png", "/images/dot.png", "image/png"},
      {"images/coin.webp", "/images/coin.webp", "image/webp"},
      {"favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"images/logo.svg", "/images/logo.svg", "image/svg+xml"},  // opens with <?xml all the same
      {"data/calendar.json", "/data/calendar.json", "application/json"},
      {"sitemap.xml", "/sitemap.xml", "text/xml"},
      {"large/sitemap-pages.xml", "/large/sitemap-pages.xml", "text/xml"},
      {"notes.txt", "/notes.txt", "text/plain"},
      {"manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      {"shared/coins/%E6%9D%A5%E6%BA%90.md", "/shared/coins/来源.md", "text/html"},
      {"LICENSE", "/LICENSE", "text/html"},
      {".hidden", "/.hidden", "text/html"},
      {"data/noise.bin", "/data/noise.bin", "application/octet-stream"},
      {"scripts/build.sh", "/scripts/build.sh", "text/x-shellscript"},
      {"legacy.htm", "/legacy.htm", "text/html"},
      // The type follows the name asked for: "images/dot" ends in nothing
      // known, but the body says PNG.
      {"images/dot.png/", "/images/dot.png", "image/png"},
  };
  // ASSERT rather than EXPECT, since the two checks below dereference the result.
  for (const auto& c : cases) {
    const auto found = resolve_asset(tovaren::testing::fixture_site_table(), c.key);
    ASSERT_TRUE(found) << c.key;
    EXPECT_EQ(found->table_key, c.table_key) << c.key;
    EXPECT_EQ(found->mime_type, c.mime) << c.key;
  }
}

// Stored bodies must come back as the original bytes, however the table keeps them. Only entries
// whose table key ends in ".html" pass through repair_utf8 and get valid_utf8 set.
TEST(AssetResolver, BodiesAreUnchangedButHtmlIsMadeValidUtf8) {
  const auto& table = tovaren::testing::fixture_site_table();
  for (const char* name : {"index.html", "images/coin.webp", "data/noise.bin", "legacy.htm", "manifest.webmanifest"}) {
    const auto found = resolve_asset(table, name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->body, staged(name)) << name;
  }
  // legacy.htm is not UTF-8 and keeps its bytes; broken.html is repaired.
  EXPECT_FALSE(is_valid_utf8(staged("legacy.htm")));
  // broken.html holds invalid bytes, so its served body differs from the file and equals the
  // repaired text.
  const auto broken = resolve_asset(table, "broken.html");
  ASSERT_TRUE(broken);
  EXPECT_NE(broken->body, staged("broken.html"));
  EXPECT_EQ(broken->body, repair_utf8(staged("broken.html")));
  EXPECT_NE(broken->body.find("<title>" + kFffd + " broken</title>"), std::string::npos);
  EXPECT_TRUE(broken->valid_utf8);
  EXPECT_FALSE(resolve_asset(table, "legacy.htm")->valid_utf8);  // not an .html entry: nobody vouches for it
}

// A table without "/index.html" resolves only names whose own candidates exist: "about" finds
// "/about.html", while anything else finds nothing.
TEST(AssetResolver, NothingWithoutAHomePage) {
  const auto& table = noindex_site_table();
  EXPECT_FALSE(resolve_asset(table, "index.html"));
  EXPECT_FALSE(resolve_asset(table, "nothing"));
  ASSERT_TRUE(resolve_asset(table, "about"));
  EXPECT_EQ(resolve_asset(table, "about")->table_key, "/about.html");
}

// MemoryTable rows are key, body and a flag that marks the body as compressed.
TEST(AssetResolver, ABodyThatDoesNotDecodeCountsAsAbsent) {
  std::string good = tovaren::sitepack::compress_file("<p>folder index</p>", 5);
  // The stream for "/bazi.html" lacks its last byte and does not decode, so resolution moves on to
  // "/bazi/index.html".
  const tovaren::testing::MemoryTable memory({
      {"/bazi.html", good.substr(0, good.size() - 1), true},
      {"/bazi/index.html", "<p>folder index</p>"},
      {"/index.html", "<p>home</p>"},
  });
  const auto found = resolve_asset(memory.table(), "bazi");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->table_key, "/bazi/index.html");

  const std::string home = tovaren::sitepack::compress_file("<p>home</p>", 5);
  // With the home page itself undecodable, every lookup fails, because the home page is the last
  // candidate of every name.
  const tovaren::testing::MemoryTable broken_home({{"/index.html", home.substr(0, home.size() / 2), true}});
  EXPECT_FALSE(resolve_asset(broken_home.table(), "index.html"));
  EXPECT_FALSE(resolve_asset(broken_home.table(), "anything"));
}

// The decoder sizes its ring buffer by the stream's header, where the first
// meta-block's length sits behind a window size written in 1, 4 or 7 bits:
// every window, one meta-block or many, small or large, comes back whole.
TEST(BrotliBody, EveryWindowOneOrManyMetaBlocks) {
  // Builds over 200,000 bytes of sitemap-like text with varying numbers, so the stream needs large
  // windows and more than one meta-block.
  std::string sitemap;
  for (int i = 0; sitemap.size() < 200'000; ++i)
    sitemap += "<url><loc>https://tovaren.app/articles/" + std::to_string(i * 7919 % 100'003) + "</loc></url>\n";
  // Covers a tiny body, an empty one, a mid-size prefix and the whole text.
  for (const std::string& text : {std::string("<p>home</p>"), std::string(), sitemap.substr(0, 40'000), sitemap}) {
    for (int quality : {5, 8}) {
      for (int window = BROTLI_MIN_WINDOW_BITS; window <= BROTLI_MAX_WINDOW_BITS; ++window) {
        // The buffer is sized by the encoder's bound plus slack. size goes in as capacity and
        // comes back as the bytes written, hence the resize.
        std::string stream(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
        std::size_t size = stream.size();
        ASSERT_TRUE(BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(stream.data())));
        stream.resize(size);
        const std::string what = "quality " + std::to_string(quality) + ", window " + std::to_string(window) + ", " +
                                 std::to_string(text.size()) + " bytes";
        const auto decoded = decompress_body(stream);
        ASSERT_TRUE(decoded) << what;
        EXPECT_TRUE(*decoded == text) << what;
        // A stream missing its final byte must fail rather than return partial text.
        EXPECT_FALSE(decompress_body(stream.substr(0, stream.size() - 1))) << what;
      }
    }
  }
}

// Body signatures win over the name, except that a name ending in ".svg" is always SVG. The text
// checks come after the signatures: an HTML marker after whitespace, an XML declaration after
// whitespace or byte-order marks in any case, or "#!" plus at least one byte. When nothing
// matches, the name's ending decides, and an empty name gives text/html.
TEST(MimeType, SignaturesComeFirstExceptForSvgAndPlainText) {
  using namespace std::string_literals;
  struct Case {
    std::string body, name, mime;
  };
  const Case cases[] = {
      {"\x89PNG\r\n\x1A\n rest", "photo.txt", "image/png"},
      {"\xFF\xD8\xFF\xE0", "a", "image/jpeg"},
      {"GIF89a", "a.json", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "coin", "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "a", "audio/wav"},
      {"RIFF\x10\0\0\0AVI LIST"s, "a", "video/x-msvideo"},
      {"\0\0\1\0\1\0"s, "icon", "image/vnd.microsoft.icon"},
      {"BM\x3E\0\0\0\0\0\0\0\x3E\0\0\0"s, "a", "image/bmp"},
      {"II*\0"s, "a", "image/tiff"},
      {"%PDF-1.7", "a.txt", "application/pdf"},
      {"PK\x03\x04", "a", "application/zip"},
      {"\x1F\x8B\x08\0"s, "a.js", "application/gzip"},
      {"wOFF", "a", "font/woff"},
      {"wOF2", "a.css", "font/woff2"},
      {"\0\1\0\0\0\x10"s, "a", "font/ttf"},
      {"OTTO\0\x10"s, "a", "font/otf"},
      {"\0\0\0\x18" "ftypisom"s, "clip", "video/mp4"},
      {"\0\0\0\x1C" "ftypavif"s, "a", "image/avif"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x82\x84webm", "a", "video/webm"},
      {"OggS", "a", "audio/ogg"},
      {"ID3\x04", "a", "audio/mpeg"},
      {"\x7F" "ELF\x02", "a.txt", "application/x-executable"},
      {"\xCF\xFA\xED\xFE", "a", "application/x-mach-binary"},
      {"\0asm\1\0\0\0"s, "a", "application/wasm"},
      {"{\\rtf1\\ansi", "a", "application/rtf"},
      // The text rules, last.
      {"<!DOCTYPE html>\n<html>", "page.json", "text/html"},
      {" \t\r\n<!doctype HTML>", "a.txt", "text/html"},
      {"<html lang=zh>", "a", "text/html"},
      {"<HEAD>", "a.css", "text/html"},
      {"<!-- note -->", "a.js", "text/html"},
      {"<p>hi</p>", "a.js", "text/html"},
      {"<!DOCTYPE HTMLX", "a.json", "application/json"},  // not followed by space or ">"
      {"<html", "a.txt", "text/plain"},                   // ends before the space or ">"
      {"<?xml version=\"1.0\"?>", "feed", "text/xml"},
      {"\xEF\xBB\xBF <?XmL version", "feed", "text/xml"},
      {"\n\xEF\xBB\xBF\xEF\xBB\xBF<?xml", "a.html", "text/xml"},
      {"#!/bin/sh", "run", "text/x-shellscript"},
      {"#!", "a.txt", "text/plain"},                       // under three bytes
      // An .svg name skips the signatures altogether.
      {"<?xml version=\"1.0\"?><svg/>", "logo.svg", "image/svg+xml"},
      {"\x89PNG\r\n\x1A\n", "odd.svg", "image/svg+xml"},
      // Text that merely begins like a binary format.
      {"BMI tables", "notes.md", "text/html"},
      {"MZ is a river", "a.txt", "text/plain"},
      {"ID", "a.txt", "text/plain"},
      {"", "", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.body, c.name), c.mime) << c.name << " " << c.body;
}

// Only the listed lowercase endings have their own type; an unknown ending, an uppercase one, a
// name without a dot or a dot only in a folder gives text/html. A bare "json" still maps to JSON,
// and "a.png" gets its image type only from its body.
TEST(MimeType, EndingTable) {
  struct Case {
    std::string name, mime;
  };
  const Case cases[] = {
      {"a.bin", "application/octet-stream"}, {"a.css", "text/css"},        {"a.less", "text/css"},
      {"a.sass", "text/css"},                {"a.styl", "text/css"},       {"a.csv", "text/csv"},
      {"a.html", "text/html"},               {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},           {"a.mjs", "text/javascript"}, {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},   {"a.mp4", "video/mp4"},       {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},            {"a.txt", "text/plain"},      {"a.md", "text/html"},
      {"a.webmanifest", "text/html"},        {"a.xml", "text/html"},       {"a.png", "text/html"},
      {"LICENSE", "text/html"},              {"json", "application/json"}, {"a.JSON", "text/html"},
      {"a.b/c", "text/html"},                {"a.", "text/html"},          {"x.min.js", "text/javascript"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_name(c.name), c.mime) << c.name;
}

// Each maximal invalid part becomes one U+FFFD: a truncated sequence gives one replacement, while
// overlong forms, surrogates and values past U+10FFFF give one per byte. In the last case, the
// cut-off pair becomes one replacement and the complete sequence after it survives.
TEST(Utf8, RepairReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, out;
  };
  const std::string F = kFffd;
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"衡枢", "衡枢"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC3", F},
      {"a\xE6\x9D", "a" + F},
      {"\xE6\x9D" "A", F + "A"},
      {"\xF0\x80\x80\x80", F + F + F + F},  // overlong
      {"\xED\xA0\x80", F + F + F},          // surrogate
      {"\xF4\x90\x80\x80", F + F + F + F},  // past U+10FFFF
      {"\xC0\xAF", F + F},
      {"\xFF\xFE", F + F},
      {"\x80", F},
      {"a\xF0\x9F\x98" "b", "a" + F + "b"},
      {"\xE6\x9D\xE6\x9D\xA5", F + "来"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
    // Valid exactly when repair leaves the input unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// Hex digits are accepted in either case, and an escape with fewer than two hex digits stays
// literal.
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  EXPECT_EQ(percent_decode("%41%42c"), "ABc");
  EXPECT_EQ(percent_decode("%e6%9d%a5"), "来");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%4g%%41"), "%4g%A");
  // A single pass, so the "%25" that gives "%" is not decoded again together with the "41" that
  // follows.
  EXPECT_EQ(percent_decode("%2541"), "%41");  // decoded once only
}

}  // namespace
