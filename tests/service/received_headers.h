// Header names as a client receives them from the test service over the
// protocol under test: HTTP/2 carries them in lower case.
#pragma once

#include <utility>

#include "common/ascii.h"
#include "common/http.h"
#include "service/test_service.h"

namespace tovaren::testing {

inline Headers as_received(Protocol protocol, Headers headers) {
  if (protocol == Protocol::Http2)
    for (auto& header : headers) header.name = ascii_lowercase(header.name);
  return headers;
}

}  // namespace tovaren::testing
