#include "platform/gtk/scheme_request.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_app.h"

namespace tovaren::platform::gtk {
namespace {

// The web view a request came from, held weakly: an answer that arrives
// after the view is gone is dropped instead of finishing into nothing.
struct PendingRequest {
  GObjectPtr<WebKitURISchemeRequest> request;
  GWeakRef view{};
  bool document_load = false;  // the view's own navigation, not a page's fetch
  PendingRequest() { g_weak_ref_init(&view, nullptr); }
  ~PendingRequest() { g_weak_ref_clear(&view); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
};

Headers read_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (soup_headers == nullptr) return headers;
  soup_message_headers_foreach(
      soup_headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->push_back({name ? name : "", value ? value : ""});
      },
      &headers);
  return headers;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    GError* raw_error = nullptr;
    gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

// WebKit follows no redirect of a private scheme: a navigation answered with
// a 3xx into the scheme would commit an empty page. Such a navigation is led
// on to its Location here, through the ordinary load, so the navigation hook
// decides it again. A chain of redirects with no page between them is cut.
constexpr int kMaxRedirects = 20;
constexpr const char* kRedirectCount = "tovaren-redirects";

std::optional<std::string> redirect_target(const PendingRequest& pending, const Answer& answer) {
  if (!pending.document_load || answer.status < 300 || answer.status > 399) return std::nullopt;
  auto location = find_header(answer.headers, "Location");
  if (!location || !location->starts_with("tovaren:")) return std::nullopt;
  return std::string(*location);
}

void finish(PendingRequest& pending, Answer answer) {
  assert_main_thread();
  GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&pending.view)));
  if (!view) return;  // the page is gone; nobody waits for this answer
  std::optional<std::string> follow = redirect_target(pending, answer);
  if (pending.document_load) {
    auto count = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view.get()), kRedirectCount));
    if (follow && count >= kMaxRedirects) follow.reset();
    g_object_set_data(G_OBJECT(view.get()), kRedirectCount, GINT_TO_POINTER(follow ? count + 1 : 0));
  }

  const std::size_t size = answer.body.size();
  auto body = std::make_unique<std::string>(std::move(answer.body));
  const char* data = body->data();
  GBytesPtr bytes(g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::unique_ptr<std::string> owned(static_cast<std::string*>(p)); },
      body.release()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, soup_status_get_phrase(answer.status));

  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const Header& h : answer.headers) soup_message_headers_append(soup_headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  // The whole Content-Type value: WebKit takes the MIME type for how the
  // document is read and its charset parameter for how it is decoded.
  if (auto type = find_header(answer.headers, "Content-Type"); type && !mime_type_of(*type).empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(*type).c_str());
  }
  webkit_uri_scheme_request_finish_with_response(pending.request.get(), response.get());
  if (follow) webkit_web_view_load_uri(view.get(), follow->c_str());
}

}  // namespace

std::string mime_type_of(std::string_view content_type) {
  return ascii_lowercase(trim_space_and_tab(content_type.substr(0, content_type.find(';'))));
}

void serve_scheme_request(WebKitURISchemeRequest* request, GtkApp& app, const SchemeHandler& handler) {
  assert_main_thread();
  ShellCall call(app.observer(), "scheme request");
  SchemeRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  incoming.uri = uri ? uri : "";
  incoming.headers = read_headers(request);
  incoming.body = read_body(request);

  auto pending = std::make_shared<PendingRequest>();
  pending->request = add_ref(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  g_weak_ref_set(&pending->view, view);
  // The view's address during its own navigation is the one being loaded; a
  // navigation asks for a document, a page's fetch asks for */* by default.
  const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
  auto accept = find_header(incoming.headers, "Accept");
  pending->document_load = current && incoming.uri == current && accept && accept->find("text/html") != std::string_view::npos;

  // The request object is only ever touched, and released, on the main
  // thread: also an answer that comes too late to be delivered goes there.
  Responder responder([pending, main = app.main_thread()](Answer answer) mutable {
    main->run([pending = std::move(pending), answer = std::move(answer)]() mutable {
      finish(*pending, std::move(answer));
    });
  });
  try {
    handler(app.shared_from_this(), std::move(incoming), std::move(responder));
  } catch (...) {
    // The responder, if the handler had not taken it, answered 500 on the way out.
  }
}

}  // namespace tovaren::platform::gtk
