// The one HTTP client of a run (and the updater's own): a pool of libcurl easy
// handles, each keeping its connection open for the next request, over one
// share handle for TLS sessions. libcurl is opened by the first request, not
// by create() (curl_library.h). It speaks HTTP/2 where the
// server offers it and HTTP/1.1 otherwise. libcurl's cookie engine stays off;
// a CookieProvider, when given, is asked before each request and told every
// Set-Cookie of an answer as soon as the answer's head is complete, before
// its body is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The most body bytes an answer may carry unless its request says otherwise:
// a longer one is refused while it arrives, so that many answers in flight
// cannot hold more than this each.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Why a request or an answer's body failed; callers branch on the kind, the
// text is for people.
enum class HttpErrorKind {
  BadRequest,  // the request itself could not be sent as given (method, header, scheme)
  Connect,     // no connection: name lookup, refused, unreachable
  Tls,         // the TLS handshake or the server's certificate failed
  Timeout,     // a time limit ran out: the connect limit or the request's
  Truncated,   // the connection ended before the answer did
  TooLarge,    // the body is longer than the request's max_body_bytes
  Undecodable, // the body's content coding is unknown, or its bytes do not decode
  Protocol,    // the server broke HTTP (or HTTP/2) framing
  Resources,   // out of memory or another local failure
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Resources;
  std::string text;
};

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{15000};
  std::shared_ptr<CookieProvider> cookies;  // none: no Cookie header is ever sent
  // A PEM file of certificate authorities trusted besides the system's: the
  // end-to-end program's own service CA. The released program sets none.
  std::optional<std::filesystem::path> ca_file;
};

struct Request {
  std::string method = "GET";
  url::Url url;
  Headers headers;  // appended in order, after the client's own
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces request_timeout
  // Called once the answer's head is complete (after the cookie provider has
  // stored its Set-Cookie values) and before any of its body is read: the
  // status and the headers in order. Runs on the sending thread.
  std::function<void(int status, const Headers& headers)> on_head;
  // A body longer than this is refused as it arrives (a declared length at
  // once): the answer then has a TooLarge body_error and an empty body.
  std::size_t max_body_bytes = kMaxBodyBytes;
  // A body that arrives in a content coding nobody asked for (gzip, deflate,
  // br, or a list of them: net/content_decoding.h) is handed over decoded,
  // and max_body_bytes counts decoded bytes. An unknown coding, bytes that do
  // not decode, or a body that ends before its coded stream does, give an
  // Undecodable body_error. The headers stay as received, Content-Encoding
  // included. No Accept-Encoding goes out either way. Off: the bytes come as
  // sent.
  bool decode_content = false;
};

struct Response {
  int status = 0;
  std::string reason;  // reason phrase as the server sent it
  Headers headers;     // every header line in the order received
  std::string body;
  // Set when the answer's head arrived but its body could not be read whole
  // (cut short, time limit, too large); `body` then holds what came.
  std::optional<HttpError> body_error;
};

using SendResult = Result<Response, HttpError>;

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(ClientSettings settings);
  virtual ~HttpClient() = default;
  // Fails only when no answer head arrived (no connection, TLS failure, a
  // time limit before the head).
  virtual SendResult send(const Request& request) = 0;
};

}  // namespace tovaren::net
