#include "jar/jar_file_format.h"

#include "jar/raw_cookie.h"
#include "jar/rfc3339.h"

namespace tovaren::jar {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;  // everything else, UTF-8 included, as it is
        }
      }
    }
  }
  out += '"';
  return out;
}

namespace {

void render_domain(std::string& out, const CookieDomain& domain) {
  if (const auto* h = std::get_if<HostOnly>(&domain)) {
    out += "{\n      \"HostOnly\": " + json_string(h->host) + "\n    }";
  } else if (const auto* s = std::get_if<Suffix>(&domain)) {
    out += "{\n      \"Suffix\": " + json_string(s->domain) + "\n    }";
  } else if (std::holds_alternative<NotPresent>(domain)) {
    out += "\"NotPresent\"";
  } else {
    out += "\"Empty\"";
  }
}

void render_expiry(std::string& out, const CookieExpiry& expiry) {
  if (const auto* at = std::get_if<AtUtc>(&expiry)) {
    out += "{\n      \"AtUtc\": " + json_string(format_rfc3339_utc(clamp_instant(at->at))) + "\n    }";
  } else {
    out += "\"SessionEnd\"";
  }
}

}  // namespace

std::string render_jar_file(const std::vector<const StoredCookie*>& cookies) {
  if (cookies.empty()) return "[]\n";
  std::string out = "[\n";
  bool first = true;
  for (const StoredCookie* c : cookies) {
    if (!first) out += ",\n";
    first = false;
    out += "  {\n    \"raw_cookie\": ";
    out += json_string(render_raw_cookie(c->cookie));
    out += ",\n    \"path\": [\n      ";
    out += json_string(c->path.text);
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
