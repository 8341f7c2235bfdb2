#include "net/http_client.h"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <new>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "net/curl_handles.h"
#include "net/response_head.h"

namespace tovaren::net {

void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {


// Methods whose request is expected to carry a body: these always send one,
// an empty one as "Content-Length: 0". Other methods send a body only when
// there is one.
bool always_has_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

struct Transfer {
  ResponseHead head;
  std::string body;
  std::optional<std::uint64_t> max_body_bytes;
  bool out_of_memory = false;
  bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    transfer->head.add_line(std::string_view(data, size * count));
  } catch (...) {
    transfer->out_of_memory = true;
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->max_body_bytes && transfer->body.size() + size * count > *transfer->max_body_bytes) {
    transfer->too_large = true;
    return 0;
  }
  try {
    transfer->body.append(data, size * count);
  } catch (...) {
    transfer->out_of_memory = true;
    return 0;
  }
  return size * count;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(ClientSettings settings) : settings_(std::move(settings)) {}

  // Only DNS answers and TLS sessions are shared. Connections stay with the
  // easy handle that opened them: libcurl serialises every transfer of a
  // shared connection cache on one lock, which held 64 concurrent requests to
  // half the throughput of separate handles. A pooled handle keeps its
  // connection for whichever request takes it next, and a new handle resumes
  // a shared TLS session instead of a full handshake.
  Status init() {
    share_.reset(curl_share_init());
    if (!share_) return fail_status("curl_share_init failed");
    bool ok = curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock) == CURLSHE_OK &&
              curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock) == CURLSHE_OK &&
              curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
              curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) return fail_status("curl share options refused");
    return ok_status();
  }

  ~CurlHttpClient() override {
    // Every easy handle in use is back by now (send() keeps the client
    // alive); the pooled ones close their connections and must go before the
    // share handle they use.
    idle_.clear();
    share_.reset();
  }

  Result<Response> send(const Request& request) override;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<CurlHttpClient*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<CurlHttpClient*>(user)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  // Easy handles are kept for the next request: making one (and the
  // private multi handle that curl_easy_perform gives it) costs more than the
  // request itself on a kept-alive connection, and each handle holds its own
  // open connection. The last handle given back is the first taken, so
  // requests one after another, from any thread, go over one connection.
  class PooledEasy {
   public:
    explicit PooledEasy(CurlHttpClient& client) : client_(client), handle_(client.take_easy()) {}
    ~PooledEasy() { client_.give_back(std::move(handle_)); }
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;
    CURL* get() const { return handle_.get(); }

   private:
    CurlHttpClient& client_;
    EasyHandle handle_;
  };

  EasyHandle take_easy() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        EasyHandle handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void give_back(EasyHandle handle) noexcept {
    if (!handle) return;
    // Nothing of one request's options may leak into the next.
    curl_easy_reset(handle.get());
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      try {
        idle_.push_back(std::move(handle));
      } catch (...) {
        // The handle is simply dropped.
      }
    }
  }

  static constexpr std::size_t kMaxIdleHandles = 64;

  const ClientSettings settings_;
  std::mutex pool_mutex_;
  std::vector<EasyHandle> idle_;
  // One lock per kind of shared data, as libcurl asks; they guard only
  // libcurl's own caches.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  ShareHandle share_;
};

Result<Response> CurlHttpClient::send(const Request& request) {
  using R = Result<Response>;
  if (!is_http_token(request.method)) return R::failure("bad request method");

  PooledEasy easy(*this);
  if (!easy.get()) return R::failure("curl_easy_init failed");
  CURL* h = easy.get();

  const std::string url_text = request.url.href(/*exclude_fragment=*/true);

  HeaderList headers;
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    if (!is_http_token(header.name) || !is_http_field_value(header.value)) return R::failure("bad request header");
    if (equals_ignoring_ascii_case(header.name, "Content-Type")) has_content_type = true;
    // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!headers.append(line)) return R::failure("out of memory");
  }
  if (settings_.cookies) {
    if (auto cookie = settings_.cookies->cookie_header_for(request.url)) {
      if (!is_http_field_value(*cookie)) return R::failure("bad cookie header");
      if (!headers.append("Cookie: " + *cookie)) return R::failure("out of memory");
    }
  }
  // libcurl would otherwise wait for "100 Continue" before a larger body and
  // label a body it sends as a form.
  if (!headers.append("Expect:")) return R::failure("out of memory");
  if (!has_content_type && !headers.append("Content-Type:")) return R::failure("out of memory");

  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = {};
  const auto timeout = request.timeout.value_or(settings_.request_timeout);

  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_SHARE, share_.get());
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // No Accept-Encoding is asked for, and whatever coding arrives stays as is.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings_.ca_file) set(CURLOPT_CAINFO, settings_.ca_file->c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  // on_body cuts the body off as it grows past the limit, whether or not its
  // length was declared (libcurl's own file-size limit would fail the whole
  // answer, head included).
  transfer.max_body_bytes = request.max_body_bytes;

  const std::string& method = request.method;
  const bool send_body = method != "HEAD" && (!request.body.empty() || always_has_body(method));
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!ok) return R::failure("curl options refused");

  const CURLcode code = curl_easy_perform(h);

  if (!transfer.head.complete()) {
    if (transfer.out_of_memory) return R::failure("out of memory");
    std::string why = curl_easy_strerror(code);
    if (error_text[0] != '\0') why += std::string(": ") + error_text;
    if (code == CURLE_OK) why = "no answer head";
    return R::failure(std::move(why));
  }

  Response response;
  response.status = transfer.head.status();
  response.reason = transfer.head.reason();
  response.headers = transfer.head.take_headers();
  response.body = std::move(transfer.body);
  if (code != CURLE_OK) {
    std::string why = transfer.out_of_memory ? "out of memory" : curl_easy_strerror(code);
    if (error_text[0] != '\0') why += std::string(": ") + error_text;
    if (transfer.too_large) {
      why = "the answer is larger than " + std::to_string(*request.max_body_bytes) + " bytes";
      response.body.clear();
      response.body_over_limit = true;
    }
    response.body_error = std::move(why);
  }

  // The jar learns the answer's cookies before anyone sees the answer, so a
  // caller that saves the jar next saves them too.
  if (settings_.cookies) {
    std::vector<std::string> set_cookies;
    for (const auto& header : response.headers)
      if (equals_ignoring_ascii_case(header.name, "Set-Cookie")) set_cookies.push_back(header.value);
    if (!set_cookies.empty()) settings_.cookies->store_from(request.url, set_cookies);
  }
  return response;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientSettings settings) {
  using R = Result<std::shared_ptr<HttpClient>>;
  ensure_curl_global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return R::failure("libcurl has no TLS support");
  if (info->version_num < 0x075500) return R::failure("libcurl 7.85 or later is needed");
  std::error_code ignored;
  if (settings.ca_file && !std::filesystem::is_regular_file(*settings.ca_file, ignored))
    return R::failure("CA file not found: " + settings.ca_file->string());
  auto client = std::make_shared<CurlHttpClient>(std::move(settings));
  if (auto status = client->init(); !status) return R::failure(status.error());
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace tovaren::net
