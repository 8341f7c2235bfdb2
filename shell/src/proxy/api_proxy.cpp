#include "proxy/api_proxy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "net/http_client.h"
#include "proxy/location_rewrite.h"
#include "proxy/proxy_target.h"
#include "proxy/text_response.h"
#include "state/proxy_state.h"
#include "url/url.h"

namespace tovaren {
namespace {

constexpr std::string_view kBadTarget = "坏的接口地址";
constexpr std::string_view kUnreachable = "连不上服务器";
constexpr std::string_view kBodyCut = "服务器回应未收完整";
constexpr std::string_view kBadAnswer = "回应坏了";

// The page's headers that go out, each with its first value only.
constexpr std::array<std::string_view, 3> kForwardedHeaders = {"Content-Type", "Accept", "Accept-Language"};
// The remote's headers that never reach the page: the body goes out decoded
// and measured by the web view, and cookies stay in the jar.
constexpr std::array<std::string_view, 3> kDroppedHeaders = {"Content-Encoding", "Content-Length", "Set-Cookie"};

// A header list longer than this is taken as a broken answer rather than
// handed to the web view.
constexpr std::size_t kMaxAnswerHeaders = 1000;

// The one place where the client's failures become the page's answers.
// Before the answer's head: nothing usable came, whatever the cause. After
// it: a body over the limit, or one that does not decode, is a broken
// answer, any other a body cut short.
platform::Answer send_failure_answer(const net::HttpError&) { return text_response(503, kUnreachable); }

platform::Answer body_failure_answer(const net::HttpError& error) {
  if (error.kind == net::HttpErrorKind::TooLarge || error.kind == net::HttpErrorKind::Undecodable)
    return text_response(502, kBadAnswer);
  return text_response(503, kBodyCut);
}

bool is_dropped(std::string_view name) {
  for (auto dropped : kDroppedHeaders)
    if (equals_ignoring_ascii_case(name, dropped)) return true;
  return false;
}


// Appends one header to the page's answer; false when the web view could not
// be given it.
bool append_header(platform::Answer& answer, std::string name, std::string value) {
  if (!is_http_token(name) || !is_http_field_value(value) || answer.headers.size() >= kMaxAnswerHeaders) return false;
  answer.headers.push_back({std::move(name), std::move(value)});
  return true;
}

void forward(const platform::AppHandle& app, platform::SchemeRequest& request, platform::Responder& responder) {
  // The shell state exists for the whole run once setup has made it.
  const auto proxy = app ? app->state<Proxy>() : nullptr;
  if (!proxy || !proxy->client) {
    responder.respond(text_response(503, kUnreachable));
    return;
  }

  // Refused before anything is sent.
  auto resolved = resolve_proxy_target(request.uri, proxy->remote);
  if (!resolved) {
    responder.respond(text_response(400, kBadTarget));
    return;
  }

  // The page's method and body as they are; of its headers only the
  // first value of the three that describe the content it sends and wants.
  net::Request outgoing;
  outgoing.method = request.method;
  outgoing.url = std::move(*resolved);
  for (auto name : kForwardedHeaders)
    if (auto value = find_header(request.headers, name)) outgoing.headers.push_back({std::string(name), std::string(*value)});
  outgoing.body = std::move(request.body);
  // Nothing asks for a coding, yet a server may send one (a precompressed
  // file served as it is): the page gets the bytes that its headers, less
  // Content-Encoding, describe.
  outgoing.decode_content = true;
  // When the head is complete the client has put every Set-Cookie into the
  // jar; the jar reaches its file then, before the body is read, so a
  // session that the answer set is on disk (and on other requests) while a
  // slow body still arrives, and survives a body that then fails.
  outgoing.on_head = [&proxy](int, const Headers& headers) {
    for (const auto& header : headers) {
      if (equals_ignoring_ascii_case(header.name, "Set-Cookie")) {
        save_cookie_jar(*proxy);
        return;
      }
    }
  };

  // No redirect is followed, so a 3xx arrives like any other answer.
  auto sent = proxy->client->send(outgoing);
  if (!sent.ok()) {
    responder.respond(send_failure_answer(sent.error()));
    return;
  }
  net::Response& remote_answer = sent.value();

  platform::Answer answer;
  answer.status = static_cast<std::uint16_t>(remote_answer.status);
  bool headers_ok = true;
  answer.headers.reserve(std::min(remote_answer.headers.size(), kMaxAnswerHeaders));
  for (auto& header : remote_answer.headers) {
    if (is_dropped(header.name)) continue;
    std::string value = equals_ignoring_ascii_case(header.name, "Location")
                            ? rewrite_location(header.value, remote_prefix(proxy->remote))
                            : std::move(header.value);
    headers_ok = append_header(answer, std::move(header.name), std::move(value)) && headers_ok;
  }

  if (remote_answer.body_error) {
    responder.respond(body_failure_answer(*remote_answer.body_error));
    return;
  }
  if (!headers_ok) {
    responder.respond(text_response(502, kBadAnswer));
    return;
  }
  answer.body = std::move(remote_answer.body);
  responder.respond(std::move(answer));
}

}  // namespace

void proxy_api_request(const platform::AppHandle& app, platform::SchemeRequest request, platform::Responder responder) {
  try {
    forward(app, request, responder);
  } catch (...) {
    // Out of memory or a fault of a collaborator: the page still gets its
    // one answer, never the platform's fallback.
  }
  if (!responder.spent()) {
    try {
      responder.respond(text_response(502, kBadAnswer));
    } catch (...) {
      // Nothing more can be built; the responder's own fallback answers.
    }
  }
}

}  // namespace tovaren
