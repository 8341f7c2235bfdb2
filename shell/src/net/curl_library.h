// libcurl, opened the first time a request needs it, with the three calls of
// OpenSSL (the TLS library it runs on) that judge how a connection ended; and
// owning wrappers for its handles, so that every road out of a request
// releases what it took.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "common/result.h"

namespace tovaren::net {

// The calls that the client makes, typed as the libraries' headers declare them.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::SSL_CTX_clear_options) ssl_ctx_clear_options = nullptr;
  decltype(&::SSL_CTX_set_msg_callback) ssl_ctx_set_msg_callback = nullptr;
  decltype(&::SSL_CTX_ctrl) ssl_ctx_ctrl = nullptr;
};

// Opens libcurl and OpenSSL on the first call, from any thread (a caller that
// comes while another opens them waits for that), and runs curl_global_init.
// A libcurl without OpenSSL, or older than the client needs, is refused. The
// same answer every time after.
Result<const CurlLibrary*> curl_library();

struct EasyDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURLSH* handle) const { curl->share_cleanup(handle); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

// A curl_slist that frees itself; append() reports an allocation failure.
class HeaderList {
 public:
  explicit HeaderList(const CurlLibrary& curl) : curl_(curl) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_.slist_free_all(list_); }

  bool append(const std::string& line) {
    curl_slist* grown = curl_.slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlLibrary& curl_;
  curl_slist* list_ = nullptr;
};

}  // namespace tovaren::net
