// What the client and proxy tables run against the test service: both
// protocols, the certificates that must not verify, and header names as
// each protocol delivers them.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "common/ascii.h"
#include "common/http.h"
#include "service/test_service.h"

namespace tovaren::testing {

inline const auto kProtocols = ::testing::Values(Protocol::Http1, Protocol::Http2);

struct BadCertificate {
  const char* name;
  ServerCertificate certificate;
};

inline const auto kBadCertificates = ::testing::Values(BadCertificate{"another CA", ServerCertificate::Untrusted},
                                                       BadCertificate{"another host", ServerCertificate::OtherHost},
                                                       BadCertificate{"expired", ServerCertificate::Expired},
                                                       BadCertificate{"self-signed", ServerCertificate::SelfSigned});

// HTTP/2 carries header names in lower case.
inline Headers as_received(Protocol protocol, Headers headers) {
  if (protocol == Protocol::Http2)
    for (auto& header : headers) header.name = ascii_lowercase(header.name);
  return headers;
}

}  // namespace tovaren::testing
