#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "net/content_decoding.h"
#include "net/curl_library.h"
#include "net/response_head.h"

namespace tovaren::net {

namespace {

// Methods whose request is expected to carry a body: these always send one,
// an empty one as "Content-Length: 0". Other methods send a body only when
// there is one.
bool always_has_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// Whether the connection that a pooled handle keeps has ended with the
// server's TLS close_notify. libcurl takes a TLS connection that just ends as
// a clean end of the data, so an HTTP/1.1 answer delimited by the end of the
// connection would pass as whole when it was cut; only the alert tells the
// two apart. One per easy handle, living longer than the handle's
// connections.
struct TlsCloseWatch {
  const CurlLibrary* library = nullptr;
  bool close_notify = false;
};

void on_tls_message(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) noexcept {
  if (write_p != 0 || content_type != SSL3_RT_ALERT || len < 2) return;
  if (static_cast<const unsigned char*>(buf)[1] == SSL_AD_CLOSE_NOTIFY) static_cast<TlsCloseWatch*>(arg)->close_notify = true;
}

// libcurl makes one SSL_CTX per connection and hands it over here before
// the handshake.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* data) noexcept {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* watch = static_cast<TlsCloseWatch*>(data);
  const CurlLibrary& ssl = *watch->library;
  // Never take an end without close_notify as a clean one.
  ssl.ssl_ctx_clear_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  ssl.ssl_ctx_set_msg_callback(ctx, &on_tls_message);
  ssl.ssl_ctx_ctrl(ctx, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, watch);  // SSL_CTX_set_msg_callback_arg
  return CURLE_OK;
}

constexpr std::size_t kBodyGrowthStep = std::size_t{1} << 20;

// Takes the body's bytes, decoded when the answer came in a content coding,
// and holds them to the request's limit.
struct Body final : DecodedReceiver {
  std::string bytes;
  std::size_t limit = kMaxBodyBytes;
  bool out_of_memory = false;
  bool too_large = false;

  Decoded take(std::string_view more) override {
    if (bytes.size() > limit || more.size() > limit - bytes.size()) {
      too_large = true;
      return Decoded::Refused;
    }
    try {
      // Small bodies grow by doubling. Past kBodyGrowthStep the buffer is
      // reserved at the limit at once: the pages that are never written
      // cost no memory, and no later growth holds the old buffer and a new
      // one of twice its size at the same time.
      if (bytes.size() + more.size() > bytes.capacity())
        bytes.reserve(bytes.size() + more.size() > kBodyGrowthStep
                          ? limit
                          : std::max(bytes.size() + more.size(), bytes.capacity() * 2));
      bytes.append(more);
    } catch (...) {
      out_of_memory = true;
      return Decoded::Refused;
    }
    return Decoded::Ok;
  }
};

struct Transfer {
  ResponseHead head;
  Body body;
  // Undoes the answer's content coding, when the request asks for that and
  // the answer has one.
  std::unique_ptr<ContentDecoder> decoder;
  bool undecodable = false;
  std::string undecodable_text;
  // What happens when the head is complete.
  const Request* request = nullptr;
  CookieProvider* cookies = nullptr;
  TlsCloseWatch* tls = nullptr;
};

// The answer's declared body length, when it has exactly one valid one.
std::optional<std::size_t> declared_length(const Headers& headers) {
  std::optional<std::size_t> length;
  for (const auto& header : headers) {
    if (!equals_ignoring_ascii_case(header.name, "Content-Length")) continue;
    if (length || header.value.empty() || header.value.size() > 19) return std::nullopt;
    std::size_t n = 0;
    for (char c : header.value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    length = n;
  }
  return length;
}

bool answer_has_body(std::string_view method, int status) {
  return method != "HEAD" && status != 204 && status != 304 && status >= 200;
}

// Runs once, when the blank line of the final head arrives: the cookies go
// into the jar, the caller hears of the head, and a body declared longer than
// the limit is refused before any of it is read. False stops the transfer.
bool head_complete(Transfer& transfer) {
  const Request& request = *transfer.request;
  const Headers& headers = transfer.head.headers();
  if (transfer.cookies) {
    std::vector<std::string> set_cookies;
    for (const auto& header : headers)
      if (equals_ignoring_ascii_case(header.name, "Set-Cookie")) set_cookies.push_back(header.value);
    if (!set_cookies.empty()) transfer.cookies->store_from(request.url, set_cookies);
  }
  if (request.on_head) request.on_head(transfer.head.status(), headers);
  // From here on, a close_notify belongs to this answer's connection.
  if (transfer.tls) transfer.tls->close_notify = false;
  if (!answer_has_body(request.method, transfer.head.status())) return true;
  if (request.decode_content) {
    auto decoder = content_decoder_for(headers);
    if (!decoder) {
      transfer.undecodable = true;
      transfer.undecodable_text = decoder.error();
      return false;
    }
    transfer.decoder = std::move(*decoder);
    // A coded body's declared length is that of its coded bytes; the limit
    // is held on what it decodes to, as that arrives.
    if (transfer.decoder) return true;
  }
  if (auto length = declared_length(headers)) {
    if (*length > request.max_body_bytes) {
      transfer.body.too_large = true;
      return false;
    }
    transfer.body.bytes.reserve(*length);
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    const bool was_complete = transfer->head.complete();
    transfer->head.add_line(std::string_view(data, size * count));
    if (!was_complete && transfer->head.complete() && !head_complete(*transfer)) return 0;
  } catch (...) {
    transfer->body.out_of_memory = true;
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!transfer->decoder) return transfer->body.take({data, n}) == Decoded::Ok ? n : 0;
  try {
    if (transfer->decoder->decode({data, n}, transfer->body) == Decoded::Undecodable) transfer->undecodable = true;
  } catch (...) {
    transfer->body.out_of_memory = true;
  }
  return transfer->undecodable || transfer->body.too_large || transfer->body.out_of_memory ? 0 : n;
}

// The coded body has ended as its framing says: every coding's stream must
// have ended with it.
void finish_decoding(Transfer& transfer) noexcept {
  try {
    if (transfer.decoder->finish(transfer.body) == Decoded::Undecodable) transfer.undecodable = true;
  } catch (...) {
    transfer.body.out_of_memory = true;
  }
}

// An HTTP/1.x answer with a body but neither a length nor chunked framing
// ends when the connection does.
bool is_close_delimited(const ResponseHead& head, std::string_view method) {
  if (!head.http1() || !answer_has_body(method, head.status())) return false;
  for (const auto& header : head.headers())
    if (equals_ignoring_ascii_case(header.name, "Content-Length") ||
        equals_ignoring_ascii_case(header.name, "Transfer-Encoding"))
      return false;
  return true;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::BadRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpErrorKind::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return HttpErrorKind::Truncated;
    case CURLE_OUT_OF_MEMORY:
      return HttpErrorKind::Resources;
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpErrorKind::Undecodable;
    default:
      return HttpErrorKind::Protocol;
  }
}

HttpError error_of(const CurlLibrary& curl, CURLcode code, const Transfer& transfer, const char* error_text) {
  if (transfer.body.too_large) return {HttpErrorKind::TooLarge, "answer body larger than the limit"};
  if (transfer.body.out_of_memory) return {HttpErrorKind::Resources, "out of memory"};
  if (transfer.undecodable)
    return {HttpErrorKind::Undecodable,
            transfer.undecodable_text.empty() ? "answer body does not decode" : transfer.undecodable_text};
  HttpError error{kind_of(code), curl.easy_strerror(code)};
  if (error_text[0] != '\0') error.text += std::string(": ") + error_text;
  return error;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(ClientSettings settings) : settings_(std::move(settings)) {}

  ~CurlHttpClient() override {
    // Every easy handle in use is back by now (send() keeps the client
    // alive); the pooled ones close their connections and must go before the
    // share handle they use.
    for (auto& shard : shards_) shard.idle.clear();
    share_.reset();
  }

  SendResult send(const Request& request) override;

 private:
  // libcurl is opened, and the share handle made, when the first request
  // comes, on its thread: opening libcurl and the TLS stack under it is
  // work that start-up, which makes the client, does not wait for. A failure
  // fails that request and every later one.
  const Status& ready() {
    std::call_once(ready_once_, [this] {
      auto curl = curl_library();
      if (!curl) {
        ready_ = fail_status(curl.error());
        return;
      }
      curl_ = curl.value();
      ready_ = init();
    });
    return ready_;
  }

  // Only TLS sessions are shared: each pooled handle keeps its own DNS
  // cache, as libcurl would otherwise take the shared cache's lock on every
  // request to prune it. Connections stay with the
  // easy handle that opened them: libcurl serialises every transfer of a
  // shared connection cache on one lock, which held 64 concurrent requests to
  // half the throughput of separate handles. A pooled handle keeps its
  // connection for whichever request takes it next, and a new handle resumes
  // a shared TLS session instead of a full handshake.
  Status init() {
    const CurlLibrary& curl = *curl_;
    share_ = ShareHandle(curl.share_init(), ShareDeleter{curl_});
    if (!share_) return fail_status("curl_share_init failed");
    bool ok = curl.share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock) == CURLSHE_OK &&
              curl.share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock) == CURLSHE_OK &&
              curl.share_setopt(share_.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl.share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) return fail_status("curl share options refused");
    return ok_status();
  }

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
  struct Easy {
    // Declared first so that it outlives the handle's connections.
    std::unique_ptr<TlsCloseWatch> tls;
    EasyHandle handle;
  };

  class PooledEasy {
   public:
    explicit PooledEasy(CurlHttpClient& client) : client_(client), easy_(client.take_easy()) {}
    ~PooledEasy() { client_.give_back(std::move(easy_)); }
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;
    CURL* get() const { return easy_.handle.get(); }
    TlsCloseWatch* tls() const { return easy_.tls.get(); }

   private:
    CurlHttpClient& client_;
    Easy easy_;
  };

  // The pool is split in shards, each under its own lock, so that many
  // requests in flight do not all queue on one: a thread takes from and
  // gives back to its own shard, and takes from the others only when its own
  // has nothing idle. With as many shards as requests commonly in flight, a
  // handle mostly returns to the thread that used it last, whose malloc
  // arena holds what libcurl keeps between requests; a handle that wandered
  // between threads had each free take another arena's lock.
  struct Shard {
    std::mutex mutex;
    std::vector<Easy> idle;
  };
  static constexpr std::size_t kShards = 64;

  static std::size_t own_shard() { return std::hash<std::thread::id>{}(std::this_thread::get_id()) % kShards; }

  std::optional<Easy> take_idle() {
    const std::size_t own = own_shard();
    for (std::size_t i = 0; i < kShards; ++i) {
      Shard& shard = shards_[(own + i) % kShards];
      std::lock_guard lock(shard.mutex);
      if (!shard.idle.empty()) {
        Easy easy = std::move(shard.idle.back());
        shard.idle.pop_back();
        return easy;
      }
    }
    return std::nullopt;
  }

  Easy take_easy() {
    if (auto idle = take_idle()) return std::move(*idle);
    Easy easy;
    try {
      easy.tls = std::make_unique<TlsCloseWatch>(TlsCloseWatch{curl_, false});
    } catch (...) {
      return easy;
    }
    easy.handle = EasyHandle(curl_->easy_init(), EasyDeleter{curl_});
    if (easy.handle && !set_fixed_options(easy)) easy.handle.reset();
    return easy;
  }

  // The options that are the same for every request are set once, when the
  // handle is made: setting the share handle again for each request took the
  // share's lock twice per request, which 64 requests in flight queued on.
  bool set_fixed_options(const Easy& easy) {
    CURL* h = easy.handle.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_->easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_SHARE, share_.get());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
    set(CURLOPT_SSL_CTX_DATA, easy.tls.get());
    if (settings_.ca_file) set(CURLOPT_CAINFO, settings_.ca_file->c_str());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    return ok;
  }

  void give_back(Easy easy) noexcept {
    if (!easy.handle) return;
    // Nothing of one request may stay with the handle: send() sets every
    // option that differs between requests, and the pointers into the
    // finished request are cleared here.
    CURL* h = easy.handle.get();
    const CurlLibrary& curl = *curl_;
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    Shard& shard = shards_[own_shard()];
    std::lock_guard lock(shard.mutex);
    if (shard.idle.size() < kIdlePerShard) {
      try {
        shard.idle.push_back(std::move(easy));
      } catch (...) {
        // The handle is simply dropped.
      }
    }
  }

  // Room for a few threads that meet in one shard; 256 idle connections at
  // most in all.
  static constexpr std::size_t kIdlePerShard = 4;

  const ClientSettings settings_;
  std::once_flag ready_once_;
  Status ready_ = fail_status("not opened");
  const CurlLibrary* curl_ = nullptr;  // set once, by ready()
  std::array<Shard, kShards> shards_;
  // One lock per kind of shared data, as libcurl asks; they guard only
  // libcurl's own caches.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  ShareHandle share_;
};

SendResult CurlHttpClient::send(const Request& request) {
  using R = SendResult;
  auto fail = [](HttpErrorKind kind, std::string text) { return R::failure(HttpError{kind, std::move(text)}); };
  if (!is_http_token(request.method)) return fail(HttpErrorKind::BadRequest, "bad request method");
  if (const Status& opened = ready(); !opened) return fail(HttpErrorKind::Resources, opened.error());
  const CurlLibrary& curl = *curl_;

  PooledEasy easy(*this);
  if (!easy.get()) return fail(HttpErrorKind::Resources, "curl_easy_init failed");
  CURL* h = easy.get();

  const std::string url_text = request.url.href(/*exclude_fragment=*/true);

  HeaderList headers(curl);
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    if (!is_http_token(header.name) || !is_http_field_value(header.value))
      return fail(HttpErrorKind::BadRequest, "bad request header");
    if (equals_ignoring_ascii_case(header.name, "Content-Type")) has_content_type = true;
    // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!headers.append(line)) return fail(HttpErrorKind::Resources, "out of memory");
  }
  if (settings_.cookies) {
    if (auto cookie = settings_.cookies->cookie_header_for(request.url)) {
      if (!is_http_field_value(*cookie)) return fail(HttpErrorKind::BadRequest, "bad cookie header");
      if (!headers.append("Cookie: " + *cookie)) return fail(HttpErrorKind::Resources, "out of memory");
    }
  }
  // libcurl would otherwise wait for "100 Continue" before a larger body and
  // label a body it sends as a form.
  if (!headers.append("Expect:")) return fail(HttpErrorKind::Resources, "out of memory");
  if (!has_content_type && !headers.append("Content-Type:")) return fail(HttpErrorKind::Resources, "out of memory");

  Transfer transfer;
  transfer.request = &request;
  transfer.body.limit = request.max_body_bytes;
  transfer.cookies = settings_.cookies.get();
  transfer.tls = easy.tls();
  char error_text[CURL_ERROR_SIZE] = {};
  const auto timeout = request.timeout.value_or(settings_.request_timeout);

  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl.easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEDATA, &transfer);

  // Every method option is set for each request, whatever the handle did
  // before: NOBODY first (turning it off makes a HEAD handle a GET one),
  // then the body, then the method's name.
  const std::string& method = request.method;
  const bool send_body = method != "HEAD" && (!request.body.empty() || always_has_body(method));
  set(CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  if (send_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  } else if (method != "HEAD") {
    set(CURLOPT_HTTPGET, 1L);
  }
  const bool named_by_curl = method == "GET" || method == "HEAD" || (method == "POST" && send_body);
  set(CURLOPT_CUSTOMREQUEST, named_by_curl ? nullptr : method.c_str());
  if (!ok) return fail(HttpErrorKind::Resources, "curl options refused");

  const CURLcode code = curl.easy_perform(h);

  if (!transfer.head.complete()) {
    if (code == CURLE_OK) return fail(HttpErrorKind::Protocol, "no answer head");
    return R::failure(error_of(curl, code, transfer, error_text));
  }

  const bool close_delimited = is_close_delimited(transfer.head, method);
  Response response;
  response.status = transfer.head.status();
  response.reason = transfer.head.reason();
  response.headers = transfer.head.take_headers();
  if (code != CURLE_OK) {
    response.body_error = error_of(curl, code, transfer, error_text);
  } else if (close_delimited && !easy.tls()->close_notify) {
    response.body_error = HttpError{HttpErrorKind::Truncated, "connection ended without TLS close_notify"};
  } else if (transfer.decoder) {
    // Only a body whose framing is whole is held to its codings' ends.
    finish_decoding(transfer);
    if (transfer.undecodable || transfer.body.too_large || transfer.body.out_of_memory)
      response.body_error = error_of(curl, code, transfer, error_text);
  }
  if (!transfer.body.too_large) response.body = std::move(transfer.body.bytes);  // a refused body is not handed on
  return response;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(ClientSettings settings) {
  using R = Result<std::shared_ptr<HttpClient>>;
  std::error_code ignored;
  if (settings.ca_file && !std::filesystem::is_regular_file(*settings.ca_file, ignored))
    return R::failure("CA file not found: " + settings.ca_file->string());
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(std::move(settings)));
}

}  // namespace tovaren::net
