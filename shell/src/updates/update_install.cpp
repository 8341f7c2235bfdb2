#include "updates/updater.h"

namespace tovaren::updates {

Status FoundUpdate::install(std::string_view archive) const {
  // The bytes were checked at the end of the download; they are checked again
  // because this is the last moment before they become the program.
  if (auto verified = check_update_signature(rule_, archive, signature_, announced_); !verified) return verified;
  if (!install_target_) return fail_status("This build cannot install updates");
  auto target = install_target_();
  if (!target) return fail_status(target.error());
  return replace_bundle(archive, *target, rename_);
}

}  // namespace tovaren::updates
