#include "updates/update_check.h"

#include "common/flags.h"

namespace tovaren {

void start_update_check(platform::AppHandle app, bool user_initiated) {
  (void)user_initiated;
  if (update_check_running.exchange(true)) return;
  update_check_running.store(false);
  (void)app;
}

}  // namespace tovaren
