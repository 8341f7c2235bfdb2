// The program's check mode (`tovaren --version`): what an update runs before
// it lets a new version be started for real. By the time main() runs, the
// loader has mapped and bound every library the program links; this mode
// then opens the libraries it otherwise opens at first use, prints its
// version and ends, before any display, bus, file or network is touched.
#pragma once

#include <string>
#include <vector>

#include "config/app_context.h"

namespace tovaren {

bool is_check_mode(const std::vector<std::string>& args);

// Prints "<product> <version>" and ends with 0; a library that cannot be
// opened is named on standard error and ends it with 1.
[[noreturn]] void run_check_mode(const config::AppContext& context);

}  // namespace tovaren
