// The program's entry: assembles the application on the platform, builds the
// compiled context on a worker with a large stack, and runs the event loop.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace tovaren {

// Never returns: the process ends with the event loop's exit status, without
// waiting for tasks still under way (a stalled request or a sign-in poll must
// not hold up quitting). Fatal start-up roads write their message to standard
// error and end with 101.
[[noreturn]] void run_shell(std::vector<std::string> args);

// Relays the native window's gain of focus to its page.
void on_window_focus(platform::App& app, const std::string& window_label, platform::WindowEvent event);

}  // namespace tovaren
