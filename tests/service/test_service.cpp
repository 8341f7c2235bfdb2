/*
 * Starts service.py as a child process over HTTPS and talks to it through libcurl. launch makes a
 * temporary folder, runs make_ca.sh in it, picks the certificate pair the options ask for, and
 * forks the interpreter with port 0. It then waits for the port file and pings the service. The
 * destructor stops the child and removes the folder. control is the single path to the service:
 * script, configure, reset and requests each send a /__control/ request through it, and requests
 * turns the returned JSON log into ServiceRecord values with decoded bodies.
 */
#include "service/test_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace tovaren::testing {
namespace {

// Case folding is ASCII only: only 'A'..'Z' change, by adding 32, so bytes outside ASCII must
// match exactly, and strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Every character outside the base64 alphabet is skipped, so '=' padding and line breaks need no
// stripping first. Bits collect six at a time, and a byte leaves once eight are held. For "TWE=":
// T and W give 12 bits and emit 'M', E brings 10 and emits 'a', and '=' is skipped, giving "Ma".
// Fewer than eight leftover bits are dropped.
std::string base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Runs argv to its end; true when it exited with status 0.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    // Reached only when exec failed; exit status 127 makes run report false instead of the child
    // carrying on as a copy of the test binary.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt waitpid; it is retried then, and any other error counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// libcurl write callback: appends to the std::string given as WRITEDATA and claims every byte,
// since returning less makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// First matching header wins, in the order the service logged them; names compare ignoring ASCII
// case.
std::optional<std::string> ServiceRecord::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> ServiceRecord::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) out.push_back(v);
  return out;
}

std::unique_ptr<TestService> TestService::start(ServiceOptions options, std::string* error) {
  std::unique_ptr<TestService> service(new TestService());
  // On failure the half-started service is destroyed here, so its destructor stops any child and
  // removes the temporary folder.
  if (!service->launch(options, error)) return nullptr;
  return service;
}

bool TestService::launch(const ServiceOptions& options, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::string templ = (std::filesystem::temp_directory_path() / "tovaren-service-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside templ's own buffer, so templ then names the created folder.
  if (mkdtemp(templ.data()) == nullptr) return fail("mkdtemp failed");
  dir_ = templ;

  const std::filesystem::path source = TOVAREN_TEST_SERVICE_DIR;
  // make_ca.sh writes the CA and each certificate pair into dir_; the file names chosen below rely
  // on its output.
  if (!run({"/bin/sh", (source / "make_ca.sh").string(), dir_.string()})) return fail("make_ca.sh failed");

  const char* name = "server";
  switch (options.certificate) {
    case ServerCertificate::Trusted: name = "server"; break;
    case ServerCertificate::Untrusted: name = "untrusted-server"; break;
    case ServerCertificate::OtherHost: name = "other-host-server"; break;
    case ServerCertificate::Expired: name = "expired-server"; break;
    case ServerCertificate::SelfSigned: name = "self-signed-server"; break;
  }
  const std::string cert = (dir_ / (std::string(name) + ".crt")).string();
  const std::string key = (dir_ / (std::string(name) + ".key")).string();
  // Port 0 below leaves the choice of a free port to the service, which writes it to this file for
  // the wait loop to read.
  const std::string port_file = (dir_ / "port").string();
  // Debian's own interpreter, which has Debian's python3-h2.
  std::vector<std::string> args = {TOVAREN_TEST_PYTHON, (source / "service.py").string(), "--cert", cert, "--key", key,
                                    "--port", "0", "--port-file", port_file, "--log", log_file().string()};
  if (options.protocol == Protocol::Http2) args.push_back("--http2");
  if (options.files_dir) {
    args.push_back("--files");
    args.push_back(options.files_dir->string());
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return fail("fork failed");
  if (pid == 0) {
    // The service must not outlive a test binary that crashed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal only covers a parent that dies after prctl; if the test died before it, the
    // child has already been reparented and exits here instead of running unowned.
    if (getppid() != parent) _exit(1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The child already exited: pid_ goes back to -1 so the destructor sends no signal to a reaped
    // process id.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return fail("service.py exited at start");
    }
    std::ifstream in(port_file);
    int port = 0;
    // The file may still be missing or half written; only a positive number ends the wait.
    if (in >> port && port > 0) {
      port_ = port;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (port_ == 0) return fail("service.py wrote no port");
  // control() verifies against ca_file(), which every other certificate fails, so no ping could
  // succeed; having a port counts as started.
  if (options.certificate != ServerCertificate::Trusted) return true;  // nothing here can verify it
  while (std::chrono::steady_clock::now() < deadline) {
    auto answer = control("GET", "/__control/ping");
    if (answer && answer->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail("service.py does not answer");
}

// SIGTERM first, then up to 150 checks 20 ms apart (about 3 s) before SIGKILL and a blocking wait,
// so no zombie is left.
TestService::~TestService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 150 && !gone; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) gone = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // Setting TOVAREN_KEEP_SERVICE_DIR keeps the certificates and request log for inspection;
  // removal errors are ignored because a destructor cannot report them.
  if (!dir_.empty() && std::getenv("TOVAREN_KEEP_SERVICE_DIR") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::string TestService::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string TestService::localhost_origin() const { return "https://localhost:" + std::to_string(port_); }

std::optional<ControlAnswer> TestService::control(const std::string& method, const std::string& path,
                                                  const std::string& body) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  CURL* h = easy.get();
  const std::string url = origin() + path;
  const std::string ca = ca_file().string();
  std::string out;
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only the test CA is trusted, so against the untrusted, other-host, expired and self-signed
  // certificates perform fails and nullopt is returned.
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  }
  // Only transport failures give nullopt; an HTTP error status still comes back as an answer for
  // the caller to check.
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  ControlAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(out);
  return answer;
}

bool TestService::script(const nlohmann::json& rules_document) {
  auto answer = control("POST", "/__control/script", rules_document.dump());
  return answer && answer->status == 200;
}

bool TestService::configure(const nlohmann::json& config) {
  auto answer = control("POST", "/__control/config", config.dump());
  return answer && answer->status == 200;
}

bool TestService::reset() {
  auto answer = control("POST", "/__control/reset");
  return answer && answer->status == 200;
}

std::vector<ServiceRecord> TestService::requests(long since) {
  std::vector<ServiceRecord> out;
  auto answer = control("GET", "/__control/log?since=" + std::to_string(since));
  if (!answer || answer->status != 200) return out;
  // Parsing runs without exceptions: malformed JSON yields a discarded value, which is not an
  // array, so a bad log gives the same empty list as a failed request.
  auto list = nlohmann::json::parse(answer->body, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    ServiceRecord r;
    r.seq = item.value("seq", 0L);
    r.method = item.value("method", "");
    r.target = item.value("target", "");
    r.path = item.value("path", "");
    if (item.contains("query") && item["query"].is_string()) r.query = item["query"].get<std::string>();
    for (const auto& h : item["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    r.body = base64_decode(item.value("body_b64", ""));
    r.connection = item.value("connection", 0L);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tovaren::testing
