// Reason phrases of the standard HTTP status codes, for messages that name a
// status the way people read it ("404 Not Found").
#pragma once

#include <string>
#include <string_view>

namespace tovaren::updates {

// The IANA-registered reason phrase; empty for an unregistered code.
std::string_view reason_phrase(int status);

// "404 Not Found"; only the code when it has no registered phrase.
std::string status_line(int status);

}  // namespace tovaren::updates
