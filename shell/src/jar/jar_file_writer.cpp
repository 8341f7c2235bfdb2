/*
 * Renders stored cookies as jar file text: a JSON array of objects with raw_cookie, path, domain
 * and expires members in a fixed two-space layout. render_jar_file drives the loop over records
 * and calls render_domain and render_expiry for the tagged members. Every string goes through
 * append_json_string, and json_string wraps it to give a standalone literal.
 */
#include "jar/jar_file_format.h"

#include "jar/raw_cookie.h"
#include "common/rfc3339.h"

namespace tovaren::jar {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, other than quote and backslash, are copied in runs; non-ASCII bytes,
    // such as those of UTF-8 sequences, pass unchanged.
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
  // An empty list gives "[]\n", not the "[\n\n]\n" the loop's framing would give.
  if (cookies.empty()) return "[]\n";
  std::string out = "[\n";
  out.reserve(cookies.size() * 320);
  bool first = true;
  for (const StoredCookie* c : cookies) {
    // Separators go before every record but the first, so there is no trailing comma.
    if (!first) out += ",\n";
    first = false;
    out += "  {\n    \"raw_cookie\": ";
    append_json_string(out, render_raw_cookie(c->cookie));
    out += ",\n    \"path\": [\n      ";
    append_json_string(out, c->path.text);
    // from_attribute becomes the JSON boolean that is the second element of the path pair.
    out += c->path.from_attribute ? ",\n      true\n    ],\n    \"domain\": " : ",\n      false\n    ],\n    \"domain\": ";
    render_domain(out, c->domain);
    out += ",\n    \"expires\": ";
    render_expiry(out, c->expiry);
    out += "\n  }";
  }
  out += "\n]\n";
  return out;
}

}  // namespace tovaren::jar
