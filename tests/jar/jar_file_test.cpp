// The jar file: its exact text, what loading accepts and refuses, and how a
// save replaces it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jar/jar_file.h"
#include "jar/set_cookie_parser.h"
#include "jar_test_support.h"
#include "state/proxy_state.h"

namespace tovaren::jar {
namespace {

using namespace std::chrono;
using testing::kNow;
using testing::ManualClock;
using testing::permission_bits;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Midnight UTC on 1 January 2030, five years after the fixture clock's kNow, so records that
// expire then are still live in every test.
const Instant k2030{sys_days{year{2030} / 1 / 1}};

// Pairs a parsed Set-Cookie line with the path, domain and expiry the file keeps beside it;
// .value() throws on a line that does not parse, so callers pass only parsable lines.
StoredCookie record(const char* raw, CookiePath path, CookieDomain domain, CookieExpiry expiry) {
  return {parse_set_cookie(raw).value(), std::move(path), std::move(domain), std::move(expiry)};
}

// The Instant argument that with_store passes is unused here; every stored cookie is returned,
// whatever its expiry.
std::vector<StoredCookie> cookies_of(CookieJar& jar) {
  return jar.with_store([](const CookieStore& s, Instant) { return s.all(); });
}

// Each test gets a fresh scratch directory and a clock frozen at kNow; tmp() is the sibling path
// that a save writes before it moves the result onto file().
class JarFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "cookies-tovaren.app.json"; }
  std::filesystem::path tmp() const { return dir_.path() / "cookies-tovaren.app.tmp"; }
  std::shared_ptr<CookieJar> load() { return load_cookie_jar(file(), clock_.clock()); }
  // Loads `text` from the jar file and saves the result again.
  std::string load_and_resave(const std::string& text) {
    write_file(file(), text);
    auto jar = load();
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(save_cookie_jar(*jar, file()));
    return read_file(file());
  }

  TempDir dir_;
  ManualClock clock_;
};

// The single-record file exactly as a save lays it out; accepted inputs that resave to this text
// show that loading brings them to this form.
const char kCanonical[] =
    "[\n"
    "  {\n"
    "    \"raw_cookie\": \"sid=s1; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=3600\",\n"
    "    \"path\": [\n"
    "      \"/\",\n"
    "      true\n"
    "    ],\n"
    "    \"domain\": {\n"
    "      \"HostOnly\": \"tovaren.app\"\n"
    "    },\n"
    "    \"expires\": {\n"
    "      \"AtUtc\": \"2030-01-01T00:00:00Z\"\n"
    "    }\n"
    "  }\n"
    "]\n";

// Five records go in and three come out: the session cookie and the one expiring exactly at kNow
// are not written. The order in the file differs from the order of insertion, with "odd" first.
TEST_F(JarFile, HasTheFixedTwoSpaceLayout) {
  CookieStore store;
  store.put(record("sid=s1; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=3600", {"/", true},
                   HostOnly{"tovaren.app"}, AtUtc{k2030}));
  // Covers escaping of a quote, a backslash, UTF-8 and a control byte in the path. The Domain
  // attribute loses its leading dot. The 1.5 s past 2030 is written as 00:00:01Z, with the
  // fraction dropped.
  store.put(record("pref=\"q\\\" \xe4\xb8\xad; Domain=.Tovaren.app; Expires=Tue, 01 Jan 2030 00:00:00 GMT",
                   {"/api\x01", false}, Suffix{"tovaren.app"}, AtUtc{k2030 + 1500ms}));
  // A NotPresent domain is written as the bare string "NotPresent" rather than as an object.
  store.put(record("odd=1", {"/", false}, NotPresent{}, AtUtc{k2030}));
  store.put(record("session=1", {"/", false}, HostOnly{"tovaren.app"}, SessionEnd{}));
  // Expires at the clock's current instant, which already counts as expired, so this record is
  // left out.
  store.put(record("old=1", {"/", false}, HostOnly{"tovaren.app"}, AtUtc{Instant{kNow}}));
  CookieJar jar(clock_.clock(), std::move(store));
  ASSERT_TRUE(save_cookie_jar(jar, file()));
  EXPECT_EQ(read_file(file()),
            "[\n"
            "  {\n"
            "    \"raw_cookie\": \"odd=1\",\n"
            "    \"path\": [\n"
            "      \"/\",\n"
            "      false\n"
            "    ],\n"
            "    \"domain\": \"NotPresent\",\n"
            "    \"expires\": {\n"
            "      \"AtUtc\": \"2030-01-01T00:00:00Z\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"raw_cookie\": \"sid=s1; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=3600\",\n"
            "    \"path\": [\n"
            "      \"/\",\n"
            "      true\n"
            "    ],\n"
            "    \"domain\": {\n"
            "      \"HostOnly\": \"tovaren.app\"\n"
            "    },\n"
            "    \"expires\": {\n"
            "      \"AtUtc\": \"2030-01-01T00:00:00Z\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"raw_cookie\": \"pref=\\\"q\\\\\\\" \xe4\xb8\xad; Domain=Tovaren.app; "
            "Expires=Tue, 01 Jan 2030 00:00:00 GMT\",\n"
            "    \"path\": [\n"
            "      \"/api\\u0001\",\n"
            "      false\n"
            "    ],\n"
            "    \"domain\": {\n"
            "      \"Suffix\": \"tovaren.app\"\n"
            "    },\n"
            "    \"expires\": {\n"
            "      \"AtUtc\": \"2030-01-01T00:00:01Z\"\n"
            "    }\n"
            "  }\n"
            "]\n");
}

TEST(JsonString, EscapesAsTheFileWantsThem) {
  EXPECT_EQ(json_string("\"\\\b\t\n\f\r\x01\x1f\x7f/\xe4\xb8\xad"),
            "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xe4\xb8\xad\"");
}

// "a=1" has no expiry, so it is a session cookie, and Max-Age=0 expires at once; with nothing
// left, the file is "[]" and a line feed.
TEST_F(JarFile, OnlySessionCookiesGiveAnEmptyArray) {
  CookieJar jar(clock_.clock());
  jar.store_from(RequestTarget{"tovaren.app", "/", true}, {"a=1", "b=2; Max-Age=0"});
  ASSERT_TRUE(save_cookie_jar(jar, file()));
  EXPECT_EQ(read_file(file()), "[]\n");
}

struct AcceptedCase {
  const char* label;
  std::string file;
  std::string resaved;  // the text of the next save
};

class AcceptedFiles : public JarFile, public ::testing::WithParamInterface<AcceptedCase> {};

// Each row's file is written, loaded and saved, and the saved text must equal the row's resaved
// text exactly.
TEST_P(AcceptedFiles, LoadAndSaveAgainAsShown) {
  EXPECT_EQ(load_and_resave(GetParam().file), GetParam().resaved) << GetParam().label;
}

// One record of the canonical file with its domain and expiry swapped in.
std::string canonical_with(const std::string& domain, const std::string& expires) {
  // The canonical record in compact form, without white space, with its domain and expires values
  // replaced by raw JSON text.
  return std::string("[{\"raw_cookie\":\"sid=s1; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=3600\",") +
         "\"path\":[\"/\",true],\"domain\":" + domain + ",\"expires\":" + expires + "}]";
}

// Loading normalizes in several ways. Trailing white space, layout and key order vanish, and
// array-form records become objects. raw_cookie is rendered again, so lower-case attributes and
// unknown=1 turn into the canonical text. Offsets become Z and fractions are dropped
// (08:00:00.987654+08:00 → 00:00:00Z). A NotPresent object becomes the bare string. Records
// expiring at kNow or at session end are not saved.
const AcceptedCase kAccepted[] = {
    {"canonical", kCanonical, kCanonical},
    {"trailing line feeds", std::string(kCanonical) + "\n\r\n\t \n", kCanonical},
    {"compact", canonical_with("{\"HostOnly\":\"tovaren.app\"}", "{\"AtUtc\":\"2030-01-01T00:00:00Z\"}"), kCanonical},
    {"array-form record",
     "[[\"sid=s1; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=3600\",[\"/\",true],"
     "{\"HostOnly\":\"tovaren.app\"},{\"AtUtc\":\"2030-01-01T00:00:00Z\"}]]",
     kCanonical},
    {"keys in any order, extra key lost",
     "[ {\"expires\": {\"AtUtc\": \"2030-01-01T00:00:00Z\"}, \"extra\": [1, -2.5e3, {\"x\": null, \"x\": true}],"
     "\r\n\t\"domain\": {\"HostOnly\": \"tovaren.app\"}, \"path\": [\"/\", true],"
     " \"raw_cookie\": \"sid=s1; httponly; samesite=lax; secure; path=/; max-age=3600; unknown=1\"} ]",
     kCanonical},
    {"offset and fractions rewritten in Z form",
     canonical_with("{\"HostOnly\":\"tovaren.app\"}", "{\"AtUtc\":\"2030-01-01T08:00:00.987654+08:00\"}"),
     kCanonical},
    {"lower-case t and z", canonical_with("{\"HostOnly\":\"tovaren.app\"}", "{\"AtUtc\":\"2030-01-01t00:00:00z\"}"),
     kCanonical},
    {"expired record dropped",
     canonical_with("{\"HostOnly\":\"tovaren.app\"}", "{\"AtUtc\":\"2025-01-01T12:00:00Z\"}"), "[]\n"},
    {"session record not saved", canonical_with("{\"HostOnly\":\"tovaren.app\"}", "\"SessionEnd\""), "[]\n"},
    {"session record as object", canonical_with("{\"HostOnly\":\"tovaren.app\"}", "{\"SessionEnd\":null}"), "[]\n"},
    {"NotPresent as object",
     canonical_with("{\"NotPresent\":null}", "{\"AtUtc\":\"2030-01-01T00:00:00Z\"}"),
     std::string(kCanonical).replace(std::string(kCanonical).find("{\n      \"HostOnly\""),
                                     std::string("{\n      \"HostOnly\": \"tovaren.app\"\n    }").size(),
                                     "\"NotPresent\"")},
    {"Empty as string", canonical_with("\"Empty\"", "{\"AtUtc\":\"2030-01-01T00:00:00Z\"}"),
     std::string(kCanonical).replace(std::string(kCanonical).find("{\n      \"HostOnly\""),
                                     std::string("{\n      \"HostOnly\": \"tovaren.app\"\n    }").size(),
                                     "\"Empty\"")},
    {"later duplicate wins",
     "[[\"sid=old\",[\"/\",true],{\"Suffix\":\"tovaren.app\"},{\"AtUtc\":\"2031-01-01T00:00:00Z\"}],"
     "[\"sid=s1; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=3600\",[\"/\",true],"
     "{\"HostOnly\":\"tovaren.app\"},{\"AtUtc\":\"2030-01-01T00:00:00Z\"}]]",
     kCanonical},
    {"empty array", "[]", "[]\n"},
    {"white space all round", " \t\r\n[ ]\n", "[]\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, AcceptedFiles, ::testing::ValuesIn(kAccepted));

struct RejectedCase {
  const char* label;
  std::string file;
};

class RejectedFiles : public JarFile, public ::testing::WithParamInterface<RejectedCase> {};

// Any rejected file loads as an empty jar, so in after_good files the valid first record is lost
// too. The file on disk is left byte for byte as it was.
TEST_P(RejectedFiles, GiveAnEmptyJarAndStayUntouched) {
  write_file(file(), GetParam().file);
  auto jar = load();
  EXPECT_TRUE(cookies_of(*jar).empty()) << GetParam().label;
  EXPECT_EQ(read_file(file()), GetParam().file) << GetParam().label;
}

std::string one_record(const std::string& body) { return "[" + body + "]\n"; }
// Valid pieces of a record; each rejected case replaces one of them or rearranges them.
const std::string kGoodRaw = "\"raw_cookie\":\"a=1\"";
const std::string kGoodPath = "\"path\":[\"/\",true]";
const std::string kGoodDomain = "\"domain\":{\"HostOnly\":\"h\"}";
const std::string kGoodExpires = "\"expires\":{\"AtUtc\":\"2030-01-01T00:00:00Z\"}";
// An object record with its keys in the canonical order.
std::string object(std::string raw, std::string path, std::string domain, std::string expires) {
  return "{" + raw + "," + path + "," + domain + "," + expires + "}";
}
// A file whose second record is `bad`, so that a good record is lost with it.
std::string after_good(const std::string& bad) {
  return "[" + object(kGoodRaw, kGoodPath, kGoodDomain, kGoodExpires) + "," + bad + "]\n";
}

// Every row must yield an empty jar. The cases include a bad timestamp, a bad raw_cookie text, a
// wrong shape of path, domain, expires or record, and a repeated or missing key. Others add bytes
// after the closing ']', a byte order mark, a comment, a form feed, invalid or overlong UTF-8, a
// lone surrogate, or 500 levels of nesting.
const RejectedCase kRejected[] = {
    {"unparsable AtUtc", after_good(object(kGoodRaw, kGoodPath, kGoodDomain, "\"expires\":{\"AtUtc\":\"2030-13-01T00:00:00Z\"}"))},
    {"AtUtc without offset", after_good(object(kGoodRaw, kGoodPath, kGoodDomain, "\"expires\":{\"AtUtc\":\"2030-01-01T00:00:00\"}"))},
    {"raw_cookie without '='", after_good(object("\"raw_cookie\":\"a1\"", kGoodPath, kGoodDomain, kGoodExpires))},
    {"raw_cookie with empty name", after_good(object("\"raw_cookie\":\" =1\"", kGoodPath, kGoodDomain, kGoodExpires))},
    {"raw_cookie with a line break", after_good(object("\"raw_cookie\":\"a=1\\r\\nX: y\"", kGoodPath, kGoodDomain, kGoodExpires))},
    {"raw_cookie not a string", after_good(object("\"raw_cookie\":1", kGoodPath, kGoodDomain, kGoodExpires))},
    {"path of three elements", after_good(object(kGoodRaw, "\"path\":[\"/\",true,true]", kGoodDomain, kGoodExpires))},
    {"path flag as string", after_good(object(kGoodRaw, "\"path\":[\"/\",\"true\"]", kGoodDomain, kGoodExpires))},
    {"key given twice", after_good("{" + kGoodRaw + "," + kGoodPath + "," + kGoodDomain + "," + kGoodExpires + "," + kGoodPath + "}")},
    {"key missing", after_good("{" + kGoodRaw + "," + kGoodPath + "," + kGoodDomain + "}")},
    {"array record of three", after_good("[\"a=1\",[\"/\",true],\"Empty\"]")},
    {"array record of five", after_good("[\"a=1\",[\"/\",true],\"Empty\",\"SessionEnd\",null]")},
    {"record neither object nor array", after_good("\"a=1\"")},
    {"domain tag as string", after_good(object(kGoodRaw, kGoodPath, "\"domain\":\"HostOnly\"", kGoodExpires))},
    {"domain name not a string", after_good(object(kGoodRaw, kGoodPath, "\"domain\":{\"HostOnly\":1}", kGoodExpires))},
    {"domain with two members", after_good(object(kGoodRaw, kGoodPath, "\"domain\":{\"HostOnly\":\"h\",\"Suffix\":\"h\"}", kGoodExpires))},
    {"domain member repeated", after_good(object(kGoodRaw, kGoodPath, "\"domain\":{\"HostOnly\":\"h\",\"HostOnly\":\"h\"}", kGoodExpires))},
    {"domain NotPresent with a value", after_good(object(kGoodRaw, kGoodPath, "\"domain\":{\"NotPresent\":\"h\"}", kGoodExpires))},
    {"domain unknown word", after_good(object(kGoodRaw, kGoodPath, "\"domain\":\"Nowhere\"", kGoodExpires))},
    {"expires tag as string", after_good(object(kGoodRaw, kGoodPath, kGoodDomain, "\"expires\":\"AtUtc\""))},
    {"expires empty object", after_good(object(kGoodRaw, kGoodPath, kGoodDomain, "\"expires\":{}"))},
    {"trailing garbage after ']'", one_record(object(kGoodRaw, kGoodPath, kGoodDomain, kGoodExpires)) + "x"},
    {"second array after ']'", one_record(object(kGoodRaw, kGoodPath, kGoodDomain, kGoodExpires)) + "[]"},
    {"top level object", object(kGoodRaw, kGoodPath, kGoodDomain, kGoodExpires)},
    {"unterminated", "[" + object(kGoodRaw, kGoodPath, kGoodDomain, kGoodExpires)},
    {"empty file", ""},
    {"byte order mark", "\xEF\xBB\xBF[]"},
    {"comment", "[] // nothing"},
    {"form feed as white space", "[]\f"},
    {"not UTF-8 in a string", after_good(object("\"raw_cookie\":\"a=\xff\"", kGoodPath, kGoodDomain, kGoodExpires))},
    {"overlong UTF-8", after_good(object("\"raw_cookie\":\"a=\xc0\xaf\"", kGoodPath, kGoodDomain, kGoodExpires))},
    {"lone surrogate escape", after_good(object("\"raw_cookie\":\"a=\\ud800\"", kGoodPath, kGoodDomain, kGoodExpires))},
    {"nesting beyond any jar", after_good("{" + kGoodRaw + "," + kGoodPath + "," + kGoodDomain + "," + kGoodExpires +
                                          ",\"deep\":" + std::string(500, '[') + std::string(500, ']') + "}")},
};

INSTANTIATE_TEST_SUITE_P(Table, RejectedFiles, ::testing::ValuesIn(kRejected));

// The rejected file stays on disk only until the next save, which writes the jar's new cookie in
// its raw_cookie form.
TEST_F(JarFile, RejectedFileIsReplacedByTheNextSave) {
  write_file(file(), kCanonical + std::string("x"));
  auto jar = load();
  jar->store_from(RequestTarget{"tovaren.app", "/", true}, {"n=1; Max-Age=60"});
  ASSERT_TRUE(save_cookie_jar(*jar, file()));
  EXPECT_NE(read_file(file()).find("\"raw_cookie\": \"n=1; Max-Age=60\""), std::string::npos);
}

// The first load finds no file; the second finds a directory at the jar path. Both give an empty
// jar rather than failing.
TEST_F(JarFile, MissingOrUnreadableFileGivesAnEmptyJar) {
  EXPECT_TRUE(cookies_of(*load()).empty());
  std::filesystem::create_directory(file());  // a directory opens but cannot be read
  EXPECT_TRUE(cookies_of(*load()).empty());
}

// Matching follows the file's domain and path, not the raw_cookie attributes. s=1 says
// Domain=elsewhere.example, yet it is sent to hosts under the Suffix domain tovaren.app and to
// paths under /api. n and e, with NotPresent and Empty domains, are sent on none of these
// requests.
TEST_F(JarFile, LoadedCookiesKeepTheFileScopesAndAreSent) {
  write_file(file(),
             "[[\"s=1; Domain=elsewhere.example\",[\"/api\",false],{\"Suffix\":\"tovaren.app\"},\"SessionEnd\"],"
             "[\"p=2; Secure\",[\"/\",true],{\"HostOnly\":\"tovaren.app\"},{\"AtUtc\":\"2030-01-01T00:00:00Z\"}],"
             "[\"n=3\",[\"/\",true],\"NotPresent\",\"SessionEnd\"],"
             "[\"e=4\",[\"/\",true],\"Empty\",\"SessionEnd\"]]");
  auto jar = load();
  const auto cookies = cookies_of(*jar);
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(jar->cookie_header_for(RequestTarget{"www.tovaren.app", "/api/x", true}), "s=1");
  EXPECT_EQ(jar->cookie_header_for(RequestTarget{"tovaren.app", "/api/x", true}), "s=1; p=2");
  // Over an insecure request p is held back because its raw_cookie carries Secure.
  EXPECT_EQ(jar->cookie_header_for(RequestTarget{"tovaren.app", "/api/x", false}), "s=1");
}

// Five cookies are stored and only "session" is not saved. The reload therefore holds four, and
// saving them writes the same bytes. The cases include a quoted value, UTF-8, an upper-case Domain
// and a relative Path.
TEST_F(JarFile, SaveLoadSaveGivesTheSameBytes) {
  CookieJar jar(clock_.clock());
  jar.store_from(RequestTarget{"www.tovaren.app", "/api/login", true},
                 {"sid=\"v\\al\"; HttpOnly; Secure; Path=/; Max-Age=86400",
                  "pref=中文; SameSite=None; Expires=Wed, 01 Jan 2031 00:00:00 GMT",
                  "wide=1; Domain=.TOVAREN.app; Partitioned; Max-Age=60; Expires=Wed, 01 Jan 2031 00:00:00 GMT",
                  "rel=1; Path=relative; Max-Age=600", "session=1"});
  ASSERT_TRUE(save_cookie_jar(jar, file()));
  const std::string first = read_file(file());
  auto loaded = load();
  const auto other = dir_.path() / "again.json";
  ASSERT_TRUE(save_cookie_jar(*loaded, other));
  EXPECT_EQ(read_file(other), first);
  EXPECT_EQ(cookies_of(*loaded).size(), 4u);
}

TEST_F(JarFile, FirstSaveCreatesTheFileWith0600) {
  // Clears the umask so that the 0600 mode comes from the save itself. The old mask is restored
  // before any assertion can end the test early.
  const mode_t old = ::umask(0);
  CookieJar jar(clock_.clock());
  const bool saved = save_cookie_jar(jar, file());
  ::umask(old);
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_file(file()), "[]\n");
  EXPECT_EQ(permission_bits(file()), 0600u);
}

// A leftover temporary file, 10000 bytes and mode 0644, must end up with only the new content and
// mode 0600, and must be renamed onto the jar path so that no temporary file remains.
TEST_F(JarFile, StaleTemporaryFileIsTruncatedNarrowedAndMovedIn) {
  write_file(file(), kCanonical);
  write_file(tmp(), std::string(10000, 'x'));
  ::chmod(tmp().c_str(), 0644);
  CookieJar jar(clock_.clock());
  ASSERT_TRUE(save_cookie_jar(jar, file()));
  EXPECT_EQ(read_file(file()), "[]\n");
  EXPECT_EQ(permission_bits(file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp()));
}

TEST_F(JarFile, FailedSaveLeavesTheOldFile) {
  write_file(file(), kCanonical);
  // With a directory in the way, the save fails before the jar file is touched, so the old content
  // survives.
  std::filesystem::create_directory(tmp());  // the temporary file cannot be opened
  CookieJar jar(clock_.clock());
  EXPECT_FALSE(save_cookie_jar(jar, file()));
  EXPECT_EQ(read_file(file()), kCanonical);
}

TEST_F(JarFile, SaveIntoAMissingDirectoryFailsQuietly) {
  CookieJar jar(clock_.clock());
  // The save reports failure and does not create the missing parent directory.
  EXPECT_FALSE(save_cookie_jar(jar, dir_.path() / "missing" / "cookies-h.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
}

// The Proxy overload saves proxy.jar to proxy.cookie_path and does nothing while the jar is null.
TEST_F(JarFile, ProxySaveWritesItsJarToItsCookiePath) {
  Proxy proxy;
  proxy.cookie_path = file();
  save_cookie_jar(proxy);  // no jar: nothing happens
  EXPECT_FALSE(std::filesystem::exists(file()));
  proxy.jar = load();
  proxy.jar->store_from(RequestTarget{"tovaren.app", "/", true}, {"n=1; Max-Age=60"});
  save_cookie_jar(proxy);
  EXPECT_EQ(cookies_of(*load()).size(), 1u);
}

// The file name is the remote host in lower case, without port or path: API.Tovaren.app:8443 gives
// cookies-api.tovaren.app.json. Setup creates missing parent directories, and a second setup loads
// what was saved.
TEST_F(JarFile, SetupMakesTheDirectoryAndNamesTheFileAfterTheRemoteHost) {
  auto remote = url::Url::parse("https://API.Tovaren.app:8443/base/");
  ASSERT_TRUE(remote.ok());
  const auto data_dir = dir_.path() / "a" / "b";
  JarSetup setup = set_up_cookie_jar(data_dir, *remote, clock_.clock());
  EXPECT_EQ(setup.cookie_path, data_dir / "cookies-api.tovaren.app.json");
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  ASSERT_TRUE(setup.jar);
  EXPECT_TRUE(cookies_of(*setup.jar).empty());

  setup.jar->store_from(*remote, {"sid=1; Max-Age=60"});
  ASSERT_TRUE(save_cookie_jar(*setup.jar, setup.cookie_path));
  EXPECT_EQ(cookies_of(*set_up_cookie_jar(data_dir, *remote, clock_.clock()).jar).size(), 1u);
}

// A regular file stands where the directory should be. Setup still returns a usable empty jar, but
// saving it fails.
TEST_F(JarFile, SetupWithoutADirectoryStillGivesAJar) {
  write_file(dir_.path() / "file", "");
  auto remote = url::Url::parse("https://tovaren.app");
  ASSERT_TRUE(remote.ok());
  JarSetup setup = set_up_cookie_jar(dir_.path() / "file" / "sub", *remote, clock_.clock());
  ASSERT_TRUE(setup.jar);
  EXPECT_FALSE(save_cookie_jar(*setup.jar, setup.cookie_path));
}

}  // namespace
}  // namespace tovaren::jar
