// A private-scheme request from WebKit, carried to the shell's handler and
// answered through a one-shot Responder that may be completed on any thread.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/platform.h"

namespace tovaren::platform::gtk {

class GtkApp;

// Called by WebKit for every request of a registered scheme.
void serve_scheme_request(WebKitURISchemeRequest* request, GtkApp& app, const SchemeHandler& handler);

// The MIME type of a Content-Type value: the part before ';', trimmed, in lower case.
std::string mime_type_of(std::string_view content_type);

}  // namespace tovaren::platform::gtk
