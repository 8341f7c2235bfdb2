/*
 * Reads and writes the jar file and connects it to a CookieJar. Reading checks the text for valid
 * UTF-8 and a byte order mark, then runs nlohmann's SAX parser into a Node tree that keeps
 * repeated keys. Each array element then goes through read_record, and one fault anywhere refuses
 * the whole file. Writing renders each StoredCookie in a fixed layout whose shapes read_record
 * accepts. load_cookie_jar puts the unexpired records into a CookieStore through put.
 * save_cookie_jar renders the persistent cookies under the jar's lock and hands the text to
 * replace_file, which writes it beside the target and puts it in place.
 */
#include "jar/jar_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/rfc3339.h"
#include "common/replace_file.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "jar/raw_cookie.h"
#include "jar/set_cookie_parser.h"

namespace tovaren::jar {

// ---- Reading the file text

namespace {

// A JSON value as the file gives it. Unlike nlohmann::json, an object keeps
// every member in order, repeated keys included, so that a key given twice
// can be told from one given once.
struct Node {
  // kind says which field below is meaningful; a Number keeps no value because no record field
  // accepts a number, so its kind alone is enough to refuse it or skip it.
  enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;                // String
  std::vector<Node> items;         // Array elements, Object member values
  std::vector<std::string> keys;   // Object member keys, one per item
};

// Builds Node trees from nlohmann's SAX events. Deeper nesting than any jar
// file has is refused so that a hostile file cannot exhaust the stack.
class NodeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // open refuses a 129th nested container, and the false it returns makes sax_parse stop and
  // return false.
  static constexpr std::size_t kMaxDepth = 128;

  bool null() override { return add(Node{}); }
  bool boolean(bool value) override {
    Node n;
    n.kind = Node::Kind::Boolean;
    n.boolean = value;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t) override { return add(number()); }
  bool number_unsigned(number_unsigned_t) override { return add(number()); }
  bool number_float(number_float_t, const string_t&) override { return add(number()); }
  bool string(string_t& value) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  // The key arrives before its value's event, so an object's keys and items stay paired by index:
  // keys[i] names items[i].
  bool key(string_t& value) override {
    stack_.back()->keys.push_back(std::move(value));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  // Returning false from any event stops sax_parse with false, which read_jar_file takes as a
  // malformed file.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Meant to be called once, after sax_parse has finished; before the first value event it holds
  // nothing.
  std::optional<Node> take_root() { return std::move(root_); }

 private:
  static Node number() {
    Node n;
    n.kind = Node::Kind::Number;
    return n;
  }
  bool add(Node n) {
    place(std::move(n));
    return true;
  }
  // Puts a value as the root, or into the open container.
  Node* place(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &*root_;
    }
    stack_.back()->items.push_back(std::move(n));
    return &stack_.back()->items.back();
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) return false;
    Node n;
    n.kind = kind;
    // The container is placed in its parent first and its address pushed next, so the values that
    // follow land inside it, and close needs only a pop.
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::optional<Node> root_;
  // Open containers, innermost last. Each lives in its parent's `items`,
  // which does not grow while the child is open.
  std::vector<Node*> stack_;
};

bool is_string(const Node& n) { return n.kind == Node::Kind::String; }

// An object with one member, as externally tagged variants are written.
const Node* single_member(const Node& n, std::string& key) {
  // Zero members or two or more mean the node is not a tagged variant; `key` is written only on
  // success.
  if (n.kind != Node::Kind::Object || n.items.size() != 1) return nullptr;
  key = n.keys.front();
  return &n.items.front();
}

std::optional<CookiePath> read_path(const Node& n) {
  // The path is a [text, from_attribute] pair as render_jar_file writes it, e.g. ["/a", true].
  if (n.kind != Node::Kind::Array || n.items.size() != 2) return std::nullopt;
  if (!is_string(n.items[0]) || n.items[1].kind != Node::Kind::Boolean) return std::nullopt;
  return CookiePath{n.items[0].text, n.items[1].boolean};
}

std::optional<CookieDomain> read_domain(const Node& n) {
  if (is_string(n)) {
    // Unit variants are read from a bare string or from a one-member object holding null, and both
    // forms give the same result; HostOnly and Suffix have only the object form.
    if (n.text == "NotPresent") return NotPresent{};
    if (n.text == "Empty") return Empty{};
    return std::nullopt;
  }
  std::string key;
  const Node* value = single_member(n, key);
  if (value == nullptr) return std::nullopt;
  if (key == "HostOnly" && is_string(*value)) return HostOnly{value->text};
  if (key == "Suffix" && is_string(*value)) return Suffix{value->text};
  if (key == "NotPresent" && value->kind == Node::Kind::Null) return NotPresent{};
  if (key == "Empty" && value->kind == Node::Kind::Null) return Empty{};
  return std::nullopt;
}

std::optional<CookieExpiry> read_expiry(const Node& n) {
  if (is_string(n)) {
    if (n.text == "SessionEnd") return SessionEnd{};
    return std::nullopt;
  }
  std::string key;
  const Node* value = single_member(n, key);
  if (value == nullptr) return std::nullopt;
  if (key == "SessionEnd" && value->kind == Node::Kind::Null) return SessionEnd{};
  if (key == "AtUtc" && is_string(*value)) {
    // A timestamp that does not parse falls through to nothing; one that parses is clamped, as
    // render_expiry clamps before formatting.
    if (auto at = parse_rfc3339(value->text)) return AtUtc{clamp_instant(*at)};
  }
  return std::nullopt;
}

std::optional<StoredCookie> read_record(const Node& n) {
  // members is indexed like kKeys: an array record gives the four parts by position, an object
  // record by name.
  const Node* members[4] = {nullptr, nullptr, nullptr, nullptr};
  static constexpr std::string_view kKeys[4] = {"raw_cookie", "path", "domain", "expires"};
  if (n.kind == Node::Kind::Array) {
    if (n.items.size() != 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) members[i] = &n.items[i];
  } else if (n.kind == Node::Kind::Object) {
    for (std::size_t m = 0; m < n.items.size(); ++m) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (n.keys[m] != kKeys[k]) continue;
        // e.g. an object with two "path" members fails here even when both values are valid.
        if (members[k] != nullptr) return std::nullopt;  // given twice
        members[k] = &n.items[m];
      }
      // Other keys are skipped with their values.
    }
    for (const Node* member : members) {
      if (member == nullptr) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }

  if (!is_string(*members[0])) return std::nullopt;
  // The raw_cookie text is read back with the Set-Cookie parser; its Max-Age and Expires do not
  // set the stored expiry, which comes from the expires member alone.
  auto cookie = parse_set_cookie(members[0]->text);
  auto path = read_path(*members[1]);
  auto domain = read_domain(*members[2]);
  auto expiry = read_expiry(*members[3]);
  // All four parts are parsed before any is checked; one failure drops the record, and
  // read_jar_file then drops the file.
  if (!cookie || !path || !domain || !expiry) return std::nullopt;
  return StoredCookie{std::move(*cookie), std::move(*path), std::move(*domain), std::move(*expiry)};
}

}  // namespace

std::optional<std::vector<StoredCookie>> read_jar_file(std::string_view text) {
  // The whole text is checked before parsing, so text that fails never reaches the builder.
  if (!is_valid_utf8(text)) return std::nullopt;
  // JSON allows only space, tab, line feed and carriage return around
  // tokens; nlohmann would step over a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

  NodeBuilder builder;
  bool parsed = false;
  try {
    // strict=true makes any text after the root value an error, and JSON comments are refused.
    parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                       nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
  } catch (const std::exception&) {
    // Any exception thrown while parsing counts as a malformed file.
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  std::optional<Node> root = builder.take_root();
  // A root that is not an array is refused; "[]" gives an empty list of records.
  if (!root || root->kind != Node::Kind::Array) return std::nullopt;

  std::vector<StoredCookie> records;
  records.reserve(root->items.size());
  for (const Node& item : root->items) {
    auto record = read_record(item);
    // One bad record refuses the whole file rather than loading the rest, so load_cookie_jar
    // starts from an empty jar.
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

// ---- Writing the file text

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;  // as it is, UTF-8 included
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

namespace {

void render_domain(std::string& out, const CookieDomain& domain) {
  if (const auto* h = std::get_if<HostOnly>(&domain)) {
    // HostOnly and Suffix are written as one-member objects and the unit variants as bare strings,
    // both forms that read_domain accepts; the indents fit a member nested two levels deep.
    out += "{\n      \"HostOnly\": ";
    append_json_string(out, h->host);
    out += "\n    }";
  } else if (const auto* s = std::get_if<Suffix>(&domain)) {
    out += "{\n      \"Suffix\": ";
    append_json_string(out, s->domain);
    out += "\n    }";
  } else if (std::holds_alternative<NotPresent>(domain)) {
    out += "\"NotPresent\"";
  } else {
    out += "\"Empty\"";
  }
}

void render_expiry(std::string& out, const CookieExpiry& expiry) {
  if (const auto* at = std::get_if<AtUtc>(&expiry)) {
    out += "{\n      \"AtUtc\": ";
    append_json_string(out, format_rfc3339_utc(clamp_instant(at->at)));
    out += "\n    }";
  } else {
    out += "\"SessionEnd\"";
  }
}

}  // namespace

std::string render_jar_file(const std::vector<const StoredCookie*>& cookies) {
  // An empty list gives "[]\n" rather than the "[\n\n]\n" the framing below would produce.
  if (cookies.empty()) return "[]\n";
  std::string out = "[\n";
  out.reserve(cookies.size() * 320);
  bool first = true;
  for (const StoredCookie* c : cookies) {
    // A separator goes before every record but the first, so there is never a trailing comma.
    if (!first) out += ",\n";
    first = false;
    out += "  {\n    \"raw_cookie\": ";
    append_json_string(out, render_raw_cookie(c->cookie));
    out += ",\n    \"path\": [\n      ";
    append_json_string(out, c->path.text);
    out += c->path.from_attribute ? ",\n      true\n    ],\n    \"domain\": " : ",\n      false\n    ],\n    \"domain\": ";
    render_domain(out, c->domain);
    out += ",\n    \"expires\": ";
    render_expiry(out, c->expiry);
    out += "\n  }";
  }
  out += "\n]\n";
  return out;
}

// ---- Loading at setup

namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // A file that cannot be opened, a missing one included, gives nothing.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is retried; any other error discards the text read so far,
    // and end of file returns all of it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::shared_ptr<CookieJar> load_cookie_jar(const std::filesystem::path& path, Clock clock) {
  CookieStore store;
  // The clock is read once, so every record is judged against the same instant.
  const Instant now = to_instant(clock());
  if (auto text = read_whole_file(path)) {
    if (auto records = read_jar_file(*text)) {
      for (StoredCookie& record : *records) {
        // put keeps the record's own path, domain and expiry; nothing is worked out again from its
        // raw_cookie text.
        if (!record.expired_at(now)) store.put(std::move(record));
      }
    }
  }
  return std::make_shared<CookieJar>(std::move(clock), std::move(store));
}

std::filesystem::path cookie_path_for(const std::filesystem::path& app_data_dir, const url::Url& remote) {
  // e.g. the remote host example.org gives cookies-example.org.json; a URL with no host gives
  // cookies-.json.
  return app_data_dir / ("cookies-" + remote.host().value_or("") + ".json");
}

JarSetup set_up_cookie_jar(const std::filesystem::path& app_data_dir, const url::Url& remote, Clock clock) {
  // With all missing parents, bits 0777 less the file-creation mask.
  std::error_code ignored;
  // Errors go into `ignored` instead of being thrown, and an existing directory is not an error.
  std::filesystem::create_directories(app_data_dir, ignored);
  JarSetup setup;
  setup.cookie_path = cookie_path_for(app_data_dir, remote);
  setup.jar = load_cookie_jar(setup.cookie_path, std::move(clock));
  return setup;
}

// ---- Saving after a change

bool save_cookie_jar(CookieJar& jar, const std::filesystem::path& path) {
  return jar.with_store([&](const CookieStore& store, Instant now) {
    std::string text;
    try {
      // Rendering finishes before any file is opened, so an exception here leaves the jar file and
      // the temporary file untouched.
      text = render_jar_file(store.persistent_cookies(now));
    } catch (const std::exception&) {
      return false;  // nothing touched
    }
    return replace_file(path, text);
  });
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  // e.g. cookies-a.b.json becomes cookies-a.b.tmp: only the last extension is replaced.
  tmp.replace_extension("tmp");
  return tmp;
}

// True only when the status from replace_file_contents reports ok.
bool replace_file(const std::filesystem::path& target, std::string_view text) {
  // After a crash the jar file is then the old jar or the new one, never an
  // empty one; the bits keep the cookies to this user.
  return replace_file_contents(target, temporary_path_for(target), text, 0600).ok();
}

}  // namespace tovaren::jar
