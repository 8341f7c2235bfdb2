// Decides every navigation of the main window's web view: the private scheme
// stays in the window, web and mail links go to the system, the page's
// request to sign in with Google becomes a sign-in task in the system
// browser, and everything else goes nowhere.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "url/url.h"

namespace tovaren {

// The page's request to start a Google sign-in, compared with a URL's path as
// it is serialized (still percent-encoded).
inline constexpr std::string_view kSignInStartPath = "/api/auth/google/start";

// True for the schemes that stay inside the window: blob, tovaren, about.
bool is_internal_url(const url::Url& url);

// True lets the navigation proceed, false cancels it. Runs synchronously in
// the web view's navigation callback and waits for nothing: an outside link
// and a sign-in are handed to tasks on the runtime.
bool route_navigation(const platform::AppHandle& app, const url::Url& url);

// The window's navigation hook: the web view hands over the URL as text. Text
// that does not parse as an absolute URL is refused.
bool route_navigation_text(const platform::AppHandle& app, const std::string& url_text);

}  // namespace tovaren
