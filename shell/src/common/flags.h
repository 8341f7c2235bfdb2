// The three process-wide flags. False at start, never stored to disk; every
// write is a sequentially consistent exchange or store.
#pragma once

#include <atomic>

namespace tovaren {

// True while the page last reported exactly "zh-Hant".
inline std::atomic<bool> use_traditional{false};
// True while one sign-in claim poller runs.
inline std::atomic<bool> sign_in_polling{false};
// True while an update check task runs.
inline std::atomic<bool> update_check_running{false};

}  // namespace tovaren
