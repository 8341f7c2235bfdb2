/*
 * Downloads the archive of a found update into memory. The body is capped at the archive limit,
 * and anything other than a 2xx status, a body error or a failed signature check gives a failure
 * text. Only bytes that passed the check are returned.
 */
#include "updates/http_status.h"
#include "updates/updater.h"

namespace tovaren::updates {

Result<std::string> FoundUpdate::download() const {
  using R = Result<std::string>;
  auto url = url::Url::parse(url_);
  if (!url) return R::failure(url.error());
  net::Request request;
  request.url = std::move(*url);
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = download_timeout;
  // The transfer is stopped once the body passes this size, and the limit then shows up as a
  // TooLarge body error.
  request.max_body_bytes = limits_.archive_bytes;
  auto response = client_->send(request);
  if (!response) return R::failure(response.error().text);
  // Any status outside 200 to 299 is refused, for example 304 or 404.
  if (response->status < 200 || response->status > 299)
    return R::failure("Download request failed with status: " + status_line(response->status));
  if (response->body_error) {
    if (response->body_error->kind == net::HttpErrorKind::TooLarge)
      return R::failure("The update archive is larger than " + std::to_string(limits_.archive_bytes / kMiB) + " MiB");
    return R::failure(response->body_error->text);
  }
  if (auto verified = check_update_signature(rule_, response->body, signature_, announced_); !verified)
    return R::failure(verified.error());
  return std::move(response->body);
}

}  // namespace tovaren::updates
