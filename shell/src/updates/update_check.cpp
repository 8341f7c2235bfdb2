/*
 * Runs one update check as a sequence of dialogs: check, offer, download, ask again, install and
 * restart into the new version. The atomic update_check_running lets only one check run at a time.
 * start_update_check sets it before spawning the task, and a ClearWhenDone in the task resets it
 * on every way out. Failures are shown only where the user asked for the check or had already
 * accepted the offer.
 */
#include "updates/update_check.h"

#include <utility>

#include "common/flags.h"
#include "config/app_context.h"
#include "updates/update_texts.h"

namespace tovaren {
namespace updates {
namespace {

// Stores false into the guard however the task leaves, a thrown restart
// included.
class ClearWhenDone {
 public:
  ClearWhenDone() = default;
  ClearWhenDone(const ClearWhenDone&) = delete;
  ClearWhenDone& operator=(const ClearWhenDone&) = delete;
  // The destructor runs on early returns and during stack unwinding alike.
  ~ClearWhenDone() { update_check_running.store(false); }
};

bool ask(platform::App& app, const std::string& text, UpdateText accept, DialogLanguage language) {
  // The accept button takes the label for the given step, and the decline button always takes the
  // Decline label.
  return app.ask(std::string(language(UpdateText::Title)), text, std::string(language(accept)),
                 std::string(language(UpdateText::Decline)));
}

void show_failure(platform::App& app, UpdateText what, const std::string& description) {
  auto language = DialogLanguage::current();
  app.message(std::string(language(UpdateText::Title)), std::string(language(what)) + "\n" + description);
}

Result<Checker> make_checker(platform::App& app, const UpdaterEnvironment& environment) {
  // Without an AppContext in the app's state, the check fails with a fixed text instead of
  // building a checker.
  auto context = app.state<config::AppContext>();
  if (!context) return Result<Checker>::failure("the update settings are missing");
  return Checker::make(updater_settings_from(*context), environment);
}

}  // namespace

void show_update_info(platform::App& app, const std::string& text) {
  auto language = DialogLanguage::current();
  app.message(std::string(language(UpdateText::Title)), text);
}

void run_update_check(platform::AppHandle app, bool user_initiated, const UpdaterEnvironment& environment) {
  ClearWhenDone clear;

  if (auto blocked = why_updates_cannot_install(environment)) {
    if (user_initiated) show_failure(*app, UpdateText::CheckFailed, blocked->description);
    return;
  }
  auto checker = make_checker(*app, environment);
  // A failure to build the checker is folded into the check's result type, so one branch below
  // reports both.
  auto checked = checker ? checker->check() : Result<std::optional<FoundUpdate>>::failure(checker.error());
  if (!checked) {
    if (user_initiated) show_failure(*app, UpdateText::CheckFailed, checked.error());
    return;
  }
  // The check succeeded but found nothing newer.
  if (!*checked) {
    if (user_initiated) show_update_info(*app, std::string(DialogLanguage::current()(UpdateText::NoUpdate)));
    return;
  }

  FoundUpdate update = std::move(**checked);
  auto offer_language = DialogLanguage::current();
  if (!ask(*app, offer_text(offer_language, update.version, update.current_version), UpdateText::OfferAccept,
           offer_language)) {
    // Declining the offer ends the task without any further dialog.
    return;
  }

  // The timeout is copied from the environment just before the download that uses it.
  update.download_timeout = environment.download_timeout;
  auto downloaded = update.download();
  if (!downloaded) {
    show_failure(*app, UpdateText::DownloadFailed, downloaded.error());
    return;
  }
  std::string archive = std::move(*downloaded);

  // The language is fetched again because it may have changed during the download.
  auto install_language = DialogLanguage::current();
  if (!ask(*app, install_question_text(install_language), UpdateText::InstallAccept, install_language)) return;

  auto installed = update.install(archive);
  std::string().swap(archive);  // the bytes go once the install has returned
  if (!installed) {
    show_failure(*app, UpdateText::InstallFailed, installed.error());
    return;
  }
  update.restart_into(*app, *installed);
}

void show_install_failure(platform::App& app, const std::string& description) {
  show_failure(app, UpdateText::InstallFailed, description);
}

}  // namespace updates

void start_update_check(platform::AppHandle app, bool user_initiated,
                        std::shared_ptr<const updates::UpdaterEnvironment> environment) {
  // exchange returns the previous value, so true means a check is already running and this request
  // is dropped.
  if (update_check_running.exchange(true)) return;
  try {
    // The environment is moved into the task, which keeps it alive for as long as the check runs.
    app->spawn([app, user_initiated, environment = std::move(environment)]() mutable {
      updates::run_update_check(std::move(app), user_initiated, *environment);
    });
  } catch (...) {
    // No task will clear the guard; without this no later check would start.
    update_check_running.store(false);
    throw;
  }
}

}  // namespace tovaren
