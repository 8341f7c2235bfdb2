#include "signin/google_sign_in.h"

#include <atomic>
#include <thread>
#include <utility>

#include "common/flags.h"
#include "common/http.h"
#include "net/http_client.h"
#include "signin/auth_result_report.h"
#include "signin/claim_answer.h"
#include "signin/navigation_policy.h"
#include "signin/sign_in_address.h"
#include "state/proxy_state.h"
#include "url/url.h"

namespace tovaren {
namespace {

// Holds the one poller's turn: taken by an exchange so that of several tasks
// that opened the browser only one polls, and given back on every way out of
// the claim loop.
class PollingTurn {
 public:
  PollingTurn() : taken_(!sign_in_polling.exchange(true)) {}
  ~PollingTurn() {
    if (taken_) sign_in_polling.exchange(false);
  }
  PollingTurn(const PollingTurn&) = delete;
  PollingTurn& operator=(const PollingTurn&) = delete;
  bool taken() const { return taken_; }

 private:
  const bool taken_;
};

// Asks the service where to sign in and opens that page in the system
// browser. False when the sign-in cannot go on.
bool open_sign_in_page(platform::App& app, const Proxy& proxy, std::optional<std::string> query) {
  auto start = url::Url::parse(kSignInStartPath, &proxy.remote);
  if (!start) return false;
  start->set_query(std::move(query));

  net::Request request;
  request.method = "GET";
  request.url = std::move(*start);
  request.headers.push_back({"X-Tovaren-Shell", "desktop"});
  auto answer = proxy.client->send(request);
  if (!answer) return false;
  if (answer->status < 300 || answer->status > 399) return false;

  // The start answer sets the cookies that pair this shell with the sign-in
  // made in the browser; they must reach the file whatever the Location says.
  save_cookie_jar(proxy);

  const auto location = find_header(answer->headers, "Location");
  if (!location || !is_identity_provider_address(*location)) return false;
  return app.open_link(std::string(*location));
}

void claim_sign_in(const platform::AppHandle& app, const Proxy& proxy, const ClaimWait& wait) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    wait(kClaimInterval);
    // The main window is the only one the outcome can reach, and the program
    // ends when it closes: a poller must not keep a closing program alive
    // for the rest of its quarter of an hour.
    if (!app->window("main")) return;

    auto claim = url::Url::parse(kSignInClaimPath, &proxy.remote);
    if (!claim) return;
    net::Request request;
    request.method = "POST";
    request.url = std::move(*claim);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = "{}";
    auto answer = proxy.client->send(request);
    if (!answer) continue;  // the network may come back before the user is done
    if (answer->status == 410) return;  // nothing to claim

    const bool sets_cookie = find_header(answer->headers, "Set-Cookie").has_value();
    if (answer->body_error) return;
    const ClaimOutcome outcome = read_claim_answer(answer->body);
    if (outcome == ClaimOutcome::NotJson) return;
    if (sets_cookie) save_cookie_jar(proxy);

    switch (outcome) {
      case ClaimOutcome::Pending:
        continue;
      case ClaimOutcome::Ok:
        report_auth_result(app, AuthResult::Ok);
        return;
      case ClaimOutcome::Linked:
        report_auth_result(app, AuthResult::Linked);
        return;
      case ClaimOutcome::NotJson:
      case ClaimOutcome::Stop:
        return;
    }
  }
}

}  // namespace

void sleep_before_claim(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }

void google_sign_in(platform::AppHandle app, std::optional<std::string> query, const ClaimWait& wait) {
  const auto proxy = app->state<Proxy>();
  if (!proxy || !proxy->client || !open_sign_in_page(*app, *proxy, std::move(query))) {
    report_auth_result(app, AuthResult::GoogleFailed);
    return;
  }
  const PollingTurn turn;
  if (!turn.taken()) return;  // another task polls and will report for both
  claim_sign_in(app, *proxy, wait);
}

}  // namespace tovaren
