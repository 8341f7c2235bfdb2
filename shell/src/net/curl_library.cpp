/*
 * Opens libcurl and the OpenSSL it runs on at run time, binds each call the client makes into a
 * CurlLibrary, and checks the loaded libcurl before handing it out. open_curl runs only once,
 * through the static in curl_library, so every later caller gets the same pointer or the same
 * failure.
 */
#include "net/curl_library.h"

#include <string_view>

#include "common/shared_library.h"

namespace tovaren::net {
namespace {

using Loaded = Result<CurlLibrary>;

Loaded open_curl() {
  auto curl = SharedLibrary::open(TOVAREN_LIBCURL_SONAME);
  if (!curl) return Loaded::failure(curl.error());
  // libcurl's own OpenSSL: the same soname, so the loader hands over the copy
  // that libcurl already brought in.
  auto ssl = SharedLibrary::open(TOVAREN_LIBSSL_SONAME);
  if (!ssl) return Loaded::failure(ssl.error());

  CurlLibrary lib;
  curl->bind(lib.global_init, "curl_global_init");
  curl->bind(lib.version_info, "curl_version_info");
  curl->bind(lib.easy_init, "curl_easy_init");
  curl->bind(lib.easy_setopt, "curl_easy_setopt");
  curl->bind(lib.easy_perform, "curl_easy_perform");
  curl->bind(lib.easy_cleanup, "curl_easy_cleanup");
  curl->bind(lib.easy_strerror, "curl_easy_strerror");
  curl->bind(lib.share_init, "curl_share_init");
  curl->bind(lib.share_setopt, "curl_share_setopt");
  curl->bind(lib.share_cleanup, "curl_share_cleanup");
  curl->bind(lib.slist_append, "curl_slist_append");
  curl->bind(lib.slist_free_all, "curl_slist_free_all");
  ssl->bind(lib.ssl_ctx_clear_options, "SSL_CTX_clear_options");
  ssl->bind(lib.ssl_ctx_set_msg_callback, "SSL_CTX_set_msg_callback");
  ssl->bind(lib.ssl_ctx_ctrl, "SSL_CTX_ctrl");
  // A failed bind shows only in bound(), so each library's status is checked once, after all
  // binds.
  for (const Status* bound : {&curl->bound(), &ssl->bound()})
    if (!*bound) return Loaded::failure(bound->error());

  // libcurl wants this once per process before any other call.
  if (CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return Loaded::failure(std::string("curl_global_init failed: ") + lib.easy_strerror(code));
  const curl_version_info_data* info = lib.version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return Loaded::failure("libcurl has no TLS support");
  // version_num holds major, minor and patch a byte each: 0x07, 0x55, 0x00 is 7.85.0.
  if (info->version_num < 0x075500) return Loaded::failure("libcurl 7.85 or later is needed");
  // The end of a TLS connection is judged through OpenSSL's own hooks.
  if (info->ssl_version == nullptr || !std::string_view(info->ssl_version).starts_with("OpenSSL/"))
    return Loaded::failure("libcurl must use OpenSSL");
  return lib;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A function-local static is initialised once even with concurrent callers, and a failure is
  // kept as well, so opening is never retried.
  static const Loaded loaded = open_curl();
  if (!loaded) return Result<const CurlLibrary*>::failure(loaded.error());
  // Points into the static, so it stays valid for the rest of the process.
  return &loaded.value();
}

}  // namespace tovaren::net
