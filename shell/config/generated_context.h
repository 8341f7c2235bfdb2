// Makes the compiled application context. Every value is fixed at build time.
#pragma once

#include "common/result.h"
#include "config/app_context.h"

namespace tovaren::config {

Result<AppContext> generated_context();

}  // namespace tovaren::config
