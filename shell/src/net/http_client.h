// The one HTTP client of a run (and the updater's own): a pool of libcurl easy
// handles, each keeping its connection open for the next request, over one
// share handle for TLS sessions and DNS answers. libcurl's cookie engine stays
// off; a CookieProvider,
// when given, is asked before each request and told every Set-Cookie of an
// answer before the answer is handed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http.h"
#include "common/result.h"
#include "url/url.h"

namespace tovaren::net {

class CookieProvider {
 public:
  virtual ~CookieProvider() = default;
  // Value of the Cookie header for a request to `url`, or nothing.
  virtual std::optional<std::string> cookie_header_for(const url::Url& url) = 0;
  // Every Set-Cookie value of an answer to a request for `url`, in order.
  virtual void store_from(const url::Url& url, const std::vector<std::string>& set_cookie_values) = 0;
};

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{15000};
  std::shared_ptr<CookieProvider> cookies;  // none: no Cookie header is ever sent
  // Extra trust anchors; only test builds set this.
  std::optional<std::filesystem::path> ca_file;
};

struct Request {
  std::string method = "GET";
  url::Url url;
  Headers headers;  // appended in order, after the client's own
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces request_timeout
  // A body that would grow past this is cut off as it arrives: the answer
  // then has a body_error and an empty body.
  std::optional<std::uint64_t> max_body_bytes;
};

struct Response {
  int status = 0;
  std::string reason;  // reason phrase as the server sent it
  Headers headers;     // every header line in the order received
  std::string body;
  // Set when the answer's head arrived but its body could not be read whole
  // (cut short, time limit); `body` then holds what came.
  std::optional<std::string> body_error;
  bool body_over_limit = false;  // the body_error is Request::max_body_bytes
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(ClientSettings settings);
  virtual ~HttpClient() = default;
  // Fails only when no answer head arrived (no connection, TLS failure, a
  // time limit before the head): the text describes why.
  virtual Result<Response> send(const Request& request) = 0;
};

}  // namespace tovaren::net
