// A parsed cookie written back as a Set-Cookie value: the `raw_cookie` text of
// the jar file, which parse_set_cookie reads back to the same cookie.
#pragma once

#include <string>

#include "jar/cookie.h"

namespace tovaren::jar {

std::string render_raw_cookie(const ParsedCookie& cookie);

}  // namespace tovaren::jar
