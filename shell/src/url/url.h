// URLs as the WHATWG URL Standard defines them: the basic URL parser
// (basic_url_parser.cpp), hosts with the host parser and serializer
// (host.h, host.cpp), domain to ASCII (domain_to_ascii.cpp), the
// percent-encode sets (percent_encoding.cpp) and the URL serializer
// (url_serializer.cpp). States, sets and steps carry the standard's names so
// that each file can be read beside its section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "url/host.h"

namespace tovaren::url {

// A URL record (https://url.spec.whatwg.org/#concept-url). Only the basic URL
// parser, a member, fills one; the rest of the shell reads it through the
// getters and changes only its query.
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

 private:
  // Shorten a URL's path: https://url.spec.whatwg.org/#shorten-a-urls-path
  void shorten_path();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;  // nullopt: the null host
  std::optional<std::uint16_t> port_;
  // The path: a list of segments, or one opaque segment (then the list stays empty).
  std::vector<std::string> path_segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace tovaren::url
