#include "updates/updater.h"

namespace tovaren::updates {

Result<InstalledBundle> FoundUpdate::install(std::string_view archive) const {
  using R = Result<InstalledBundle>;
  // The bytes were checked at the end of the download; they are checked again
  // because this is the last moment before they become the program.
  if (auto verified = check_update_signature(rule_, archive, signature_, announced_); !verified)
    return R::failure(verified.error());
  if (!install_target_) return R::failure("This build cannot install updates");
  auto target = install_target_();
  if (!target) return R::failure(target.error());
  return replace_bundle(archive, *target, limits_, file_system_);
}

void FoundUpdate::restart_into(platform::App& app, const InstalledBundle& installed) const {
  app.restart([installed, seam = file_system_](int exec_error) {
    return take_back_update(installed, exec_error, seam).ok();
  });
}

}  // namespace tovaren::updates
