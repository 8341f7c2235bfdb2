// The one WebKit context of the application: its website data under the
// application's own directories, and the private schemes.
#include <filesystem>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/scheme_request.h"

namespace tovaren::platform::gtk {
namespace {

struct SchemeBinding {
  std::weak_ptr<GtkApp> app;
  const SchemeRegistration* registration;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  auto app = binding->app.lock();
  if (!app) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  serve_scheme_request(request, *app, binding->registration->handler);
}

}  // namespace

Status GtkApp::make_web_context() {
  assert_main_thread();
  auto data_dir = app_data_dir();
  if (!data_dir) return fail_status(data_dir.error());
  const char* cache_base = g_get_user_cache_dir();
  if (cache_base == nullptr || *cache_base == '\0') return fail_status("no user cache directory");
  // WebKit would otherwise write under ~/.local/share/<prgname> and ~/.cache.
  const std::string data = (*data_dir / "webkit").string();
  const std::string cache = (std::filesystem::path(cache_base) / identity_.identifier / "webkit").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  if (!manager) return fail_status("WebKit refused the website data directories");
  web_context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!web_context_) return fail_status("WebKit could not make a web context");
  return ok_status();
}

void GtkApp::register_schemes() {
  assert_main_thread();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  std::weak_ptr<GtkApp> self = weak_from_this();
  for (const auto& registration : schemes_) {
    const char* scheme = registration->scheme.c_str();
    // Secure: its pages are a secure context (crypto.subtle, storage).
    // CORS-enabled: page fetch may use any method and body on it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    auto binding = std::make_unique<SchemeBinding>(SchemeBinding{self, registration.get()});
    webkit_web_context_register_uri_scheme(
        web_context_.get(), scheme, on_scheme_request, binding.release(),
        [](gpointer p) { std::unique_ptr<SchemeBinding> owned(static_cast<SchemeBinding*>(p)); });
  }
}

}  // namespace tovaren::platform::gtk
