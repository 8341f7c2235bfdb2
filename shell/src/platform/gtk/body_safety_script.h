// WebKitGTK crashes the whole process when the private-scheme handler reads
// a request body that holds a Blob or File (webkit_uri_scheme_request_get_http_body).
// This document-start script, injected into every frame apart from the
// window's own start script, turns such bodies into plain bytes before
// they leave the page, so no page can take the shell down that way.
#pragma once

#include <string_view>

namespace tovaren::platform::gtk {

std::string_view body_safety_script();

}  // namespace tovaren::platform::gtk
