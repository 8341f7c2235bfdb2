// URLs as the WHATWG URL Standard defines them: the basic URL parser
// (basic_url_parser.cpp), the host parser (host_parser.cpp), domain to ASCII
// (domain_to_ascii.cpp), the percent-encode sets (percent_encoding.cpp) and
// the serializer (url_serializer.cpp). States, sets and steps carry the
// standard's names so that each file can be read beside its section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovaren::url {

class Url {
 public:
  // The basic URL parser with no state override. A failure carries a short
  // reason (for example "missing scheme" or "invalid host").
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The URL serializer.
  std::string href(bool exclude_fragment = false) const;

  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The host serializer's output; nullopt for a null host.
  std::optional<std::string> host() const;
  std::optional<std::uint16_t> port() const { return port_; }
  // The URL path serializer ("/a/b", or the opaque path as is).
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }      // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The ASCII serialization of the origin ("null" for an opaque origin).
  std::string origin() const;

  // Replaces the query by `query` taken as already percent-encoded text,
  // or removes it; the fragment stays. Characters that may not stand in a
  // query are percent-encoded (existing "%XX" escapes are left alone), so the
  // result always reparses to itself.
  void set_query(std::optional<std::string> query);

  bool operator==(const Url& other) const { return href() == other.href(); }

  // Parser internals; public so that the parser's free functions can fill them.
  std::string scheme_;
  std::string username_;
  std::string password_;
  // Host: one of none, domain/opaque text, IPv4 number or IPv6 pieces.
  enum class HostKind { None, Domain, Opaque, Empty, IPv4, IPv6 } host_kind_ = HostKind::None;
  std::string host_text_;             // Domain / Opaque
  std::uint32_t ipv4_ = 0;            // IPv4
  std::uint16_t ipv6_[8] = {};        // IPv6
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Domain to ASCII (UTS #46 with the standard's flags); nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace tovaren::url
