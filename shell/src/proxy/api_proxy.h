// Forwards a page's request for the remote service's /api/ paths and its
// statistics script over HTTPS and hands the remote's answer back to the web
// view. Runs as a detached task on a worker thread; answers exactly once.
#pragma once

#include "platform/platform.h"

namespace tovaren {

void proxy_api_request(const platform::AppHandle& app, platform::SchemeRequest request, platform::Responder responder);

}  // namespace tovaren
