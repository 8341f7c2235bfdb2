// The URL serializer, the URL path serializer, the host getter and the
// origin of a URL.
#include "url/url_internal.h"

namespace tovaren::url {

using namespace detail;

std::optional<std::string> Url::host() const {
  if (!host_) return std::nullopt;
  return host_->serialize();
}

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string output;
  for (const std::string& segment : path_segments_) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

std::string Url::href(bool exclude_fragment) const {
  std::string output = scheme_ + ":";
  if (host_) {
    output += "//";
    if (!username_.empty() || !password_.empty()) {
      output += username_;
      if (!password_.empty()) output += ":" + password_;
      output.push_back('@');
    }
    output += host_->serialize();
    if (port_) output += ":" + std::to_string(*port_);
  }
  // Without a host, a path starting with an empty segment would read as an
  // authority ("//x"), so "/." keeps it a path.
  if (!host_ && !opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
    output += "/.";
  }
  output += path();
  if (query_) output += "?" + *query_;
  if (!exclude_fragment && fragment_) output += "#" + *fragment_;
  return output;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL the blob URL's path names, when that is an
    // HTTP(S) URL.
    const auto path_url = parse(path());
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https")) return path_url->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    std::string output = scheme_ + "://" + host().value_or("");
    if (port_) output += ":" + std::to_string(*port_);
    return output;
  }
  // Every other scheme, "file" and "tovaren" included, has an opaque origin.
  return "null";
}

void Url::set_query(std::optional<std::string> query) {
  if (!query) {
    query_.reset();
    return;
  }
  query_ = utf8_percent_encode(*query, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

}  // namespace tovaren::url
