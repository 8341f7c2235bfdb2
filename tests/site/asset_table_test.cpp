// The site table as the program sees it, over the packed fixture site.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "site/asset_table.h"
#include "site/brotli_body.h"
#include "tovaren_site_test_empty.h"
#include "tovaren_site_test_noindex.h"
#include "tovaren_site_test_table.h"

namespace fs = std::filesystem;
using tovaren::site::AssetTable;
using tovaren::site::decompress_body;

namespace {

// The tree the packed fixture was built from, under the build directory; staged_files walks it,
// and the tests compare its bytes with what the table gives back.
const fs::path kStagedRoot = fs::path(TOVAREN_BINARY_DIR) / "tests/site/fixture-root";

// Every test below queries this one packed fixture table, only through its const interface.
const AssetTable& table() { return tovaren::testing::fixture_site_table(); }

// Binary mode keeps line ends exactly as stored, so every later comparison is byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the staged root, by key.
std::map<std::string, std::string> staged_files() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(kStagedRoot)) {
    // Only regular files count, directories are skipped. The key is "/" plus the path relative to
    // the root with forward slashes, e.g. data/noise.bin becomes /data/noise.bin, the same form
    // the table's keys take.
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(kStagedRoot).generic_string()] = read_file(e.path());
  }
  return files;
}

// Lookup is exact: no case folding, no percent decoding, no trimming or doubling of slashes, and a
// NUL byte inside the key makes it a different key.
TEST(AssetTable, KeysMatchExactlyByteForByte) {
  struct Case {
    std::string key;
    bool found;
  };
  const Case cases[] = {
      {"/index.html", true},
      {"index.html", false},
      {"/", false},
      {"", false},
      {"/INDEX.HTML", false},
      {"/Index.html", false},
      {"/index.htmL", false},
      {"/index.html/", false},
      {"//index.html", false},
      {"/bazi", false},
      {"/bazi.html", true},
      {"/bazi/rizhu/xinhai.html", true},
      {"/shared/coins/来源.md", true},
      {"/shared/coins/%E6%9D%A5%E6%BA%90.md", false},
      {"/.hidden", true},
      {"/LICENSE", true},
      {"/license", false},
      {"/large/sitemap-pages.xml", true},
      {std::string("/index.html\0", 12), false},
  };
  // Both entry points, the decoded bytes and the stored entry, must agree on hit or miss; the last
  // case is the 12-byte key /index.html plus a NUL, which must not match /index.html.
  for (const auto& c : cases) {
    EXPECT_EQ(table().get_embedded_asset(c.key).has_value(), c.found) << c.key;
    EXPECT_EQ(table().find(c.key).has_value(), c.found) << c.key;
  }
}

TEST(AssetTable, EveryFileOfTheRootComesBackByteForByte) {
  const auto files = staged_files();
  // More than 20 files keeps the check from passing on a near-empty fixture; the table's count
  // must equal the file count, so it holds no extra keys either.
  ASSERT_GT(files.size(), 20U);
  EXPECT_EQ(table().iter_embedded_assets().size(), files.size());
  for (const auto& [key, bytes] : files) {
    const auto got = table().get_embedded_asset(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
}

TEST(AssetTable, BodiesAreStoredAsTheyComeOutOfTheEncoder) {
  // Random bytes do not compress: the stream is longer than the file, and is
  // stored all the same.
  const std::string noise = read_file(kStagedRoot / "data/noise.bin");
  const auto stored = table().find("/data/noise.bin");
  ASSERT_TRUE(stored);
  // find gives the stored entry, whose body is the compressed stream; for random bytes that stream
  // is longer than the file and is still kept and decoded whole.
  EXPECT_GT(stored->body.size(), noise.size());
  EXPECT_EQ(table().get_embedded_asset("/data/noise.bin"), noise);

  // A large repetitive file comes back whole from a body of a few per cent.
  const std::string sitemap = read_file(kStagedRoot / "large/sitemap-pages.xml");
  const auto packed = table().find("/large/sitemap-pages.xml");
  ASSERT_TRUE(packed);
  EXPECT_GT(sitemap.size(), 1'000'000U);
  // body * 20 < size means the body is under 5 per cent of the file, so for a file over 1,000,000
  // bytes the body stays under 50,000 bytes.
  EXPECT_LT(packed->body.size() * 20, sitemap.size());
  EXPECT_EQ(table().get_embedded_asset("/large/sitemap-pages.xml"), sitemap);
}

// Each call decodes into a fresh string: two results have equal bytes but different storage, and
// overwriting one leaves a later lookup unchanged.
TEST(AssetTable, EachLookupMakesItsOwnBuffer) {
  auto a = table().get_embedded_asset("/index.html");
  auto b = table().get_embedded_asset("/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(a->data(), b->data());
  a->assign("changed");
  EXPECT_EQ(table().get_embedded_asset("/index.html"), *b);
}

TEST(AssetTable, IterationGivesEveryEntryOnceInIndexOrder) {
  std::set<std::string> keys;
  std::size_t n = 0;
  for (const auto& item : table().iter_embedded_assets()) {
    ++n;
    EXPECT_TRUE(keys.insert(std::string(item.key)).second) << item.key;
    // The pair is the stored one: the same bytes that the lookup finds.
    const auto found = table().find(item.key);
    ASSERT_TRUE(found);
    // Pointer equality, not just equal content: iteration hands out views of the very bytes that
    // find returns.
    EXPECT_EQ(found->body.data(), item.body.data());
    EXPECT_EQ(decompress_body(item.body), table().get_embedded_asset(item.key));
  }
  // The number of items walked must match the size the iterable reports, and the key set must
  // equal the staged files.
  EXPECT_EQ(n, table().iter_embedded_assets().size());
  std::set<std::string> expected;
  for (const auto& [key, bytes] : staged_files()) expected.insert(key);
  EXPECT_EQ(keys, expected);
}

// decompress_body must give nothing, not the bytes decoded so far, for every cut of a stream from
// length 0 to one short of the whole, and for trailing bytes after a complete stream.
TEST(AssetTable, DamagedBodiesGiveNothingNeverPartialBytes) {
  std::size_t tried = 0;
  for (const auto& item : table().iter_embedded_assets()) {
    const std::string body(item.body);
    ASSERT_TRUE(decompress_body(body)) << item.key;
    // Every truncation of the stream, down to nothing.
    for (std::size_t len = 0; len < body.size(); ++len) {
      EXPECT_FALSE(decompress_body(body.substr(0, len))) << item.key << " cut at " << len;
      ++tried;
    }
    // Bytes after the end of the stream.
    EXPECT_FALSE(decompress_body(body + '\0')) << item.key;
    EXPECT_FALSE(decompress_body(body + body)) << item.key;
  }
  // More than 1000 cuts across all entries, so the loop has really exercised the decoder.
  EXPECT_GT(tried, 1000U);
}

TEST(AssetTable, NotBrotliAtAllGivesNothing) {
  // Sixty-four 0xFF bytes or plain HTML are not a brotli stream and decode to nothing.
  EXPECT_FALSE(decompress_body(std::string(64, '\xFF')));
  EXPECT_FALSE(decompress_body("<!DOCTYPE html>"));
}

// The list is in byte order of the quoted strings, '6' before 'K'; the page argument does not
// change it here, and a table without scripts gives an empty list.
TEST(AssetTable, ScriptHashesAreSortedSha256OfEveryScript) {
  // Made with: openssl dgst -sha256 -binary FILE | base64
  const std::vector<std::string_view> expected = {
      "'sha256-6/wR9PTMSNy8XKfNCmRgrcJ1DA/HvlU0NVcqzh3nkTg='",  // shared/extra.js
      "'sha256-KZNu1QEabnk3BohOHoj/5WiLJwGxVg3H2EXNj5hWpnQ='",  // shared/app.js
  };
  EXPECT_EQ(table().embedded_csp_hashes("/index.html"), expected);
  EXPECT_EQ(table().embedded_csp_hashes("/no/such/page.html"), expected);
  EXPECT_TRUE(noindex_site_table().embedded_csp_hashes("/about.html").empty());
}

// The nullptr entry selects a default-constructed AssetTable, so both an empty generated table and
// one built with no data are checked: size 0, every lookup misses, iteration is empty, no hashes.
TEST(AssetTable, EmptyTablesAnswerNothing) {
  for (const AssetTable* t : {&empty_site_table(), static_cast<const AssetTable*>(nullptr)}) {
    const AssetTable fallback;
    const AssetTable& empty = t ? *t : fallback;
    EXPECT_EQ(empty.size(), 0U);
    EXPECT_FALSE(empty.get_embedded_asset("/index.html"));
    EXPECT_FALSE(empty.get_embedded_asset(""));
    EXPECT_FALSE(empty.find("/"));
    EXPECT_EQ(empty.iter_embedded_assets().begin(), empty.iter_embedded_assets().end());
    EXPECT_TRUE(empty.embedded_csp_hashes("/index.html").empty());
  }
}

// Two generated tables hold separate key sets; a key of one is not found in the other.
TEST(AssetTable, SecondTableIsIndependent) {
  EXPECT_TRUE(noindex_site_table().get_embedded_asset("/about.html"));
  EXPECT_FALSE(noindex_site_table().get_embedded_asset("/index.html"));
  EXPECT_FALSE(table().get_embedded_asset("/about.html"));
}

}  // namespace
