// The HTTPS test service (service.py) as a child process of a test: makes a
// fresh test CA, starts the service on a free loopback port, waits until it
// answers, scripts its answers and reads the requests it received.
//
//   auto service = tovaren::testing::TestService::start();
//   service->script(R"({"rules": [{"path": "/api/x", "answers": [{"status": 503}]}]})");
//   ... client with ca_file = service->ca_file(), remote = service->origin() ...
//   auto seen = service->requests();
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovaren::testing {

// One request as the service recorded it.
struct ServiceRecord {
  long seq = 0;
  std::string method;
  std::string target;  // request line target as sent: path and query
  std::string path;
  std::optional<std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  long connection = 0;  // which TCP connection carried it (1, 2, ...)

  // First value of a header (ASCII case-insensitive name), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
};

// Which certificate the service shows (make_ca.sh makes them all).
enum class ServerCertificate {
  Trusted,     // signed by ca_file(), for localhost, 127.0.0.1 and ::1
  Untrusted,   // the same names, from a CA that ca_file() does not hold
  OtherHost,   // signed by ca_file(), for other.example only
  Expired,     // signed by ca_file(), the right names, expired in 2020
  SelfSigned,  // the right names, signed by its own key
};

// What the service speaks: HTTP/1.1 only, or HTTP/2 offered by ALPN first
// (a client that does not pick it still gets HTTP/1.1).
enum class Protocol { Http1, Http2 };

struct ServiceOptions {
  ServerCertificate certificate = ServerCertificate::Trusted;
  Protocol protocol = Protocol::Http1;
  // Folder whose files /download/<name> serves.
  std::optional<std::filesystem::path> files_dir;
};

// The answer to one control request.
struct ControlAnswer {
  long status = 0;
  std::string body;
};

class TestService {
 public:
  // Starts the service; a failure text says what went wrong.
  static std::unique_ptr<TestService> start(ServiceOptions options = {}, std::string* error = nullptr);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (no trailing "/").
  std::string origin() const;
  // "https://localhost:<port>".
  std::string localhost_origin() const;
  // The test CA that signed the trusted server certificate.
  std::filesystem::path ca_file() const { return dir_ / "ca.crt"; }
  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path log_file() const { return dir_ / "requests.jsonl"; }

  // Control requests; each returns false when the service did not take it.
  bool script(const nlohmann::json& rules_document);  // {"rules": [...], "append": bool}
  bool script_rules(const nlohmann::json& rules) { return script(nlohmann::json{{"rules", rules}}); }
  bool configure(const nlohmann::json& config);
  bool reset();
  // Every request recorded since the last reset (or after `since`).
  std::vector<ServiceRecord> requests(long since = 0);

  // Any control request, for what the helpers above do not cover.
  std::optional<ControlAnswer> control(const std::string& method, const std::string& path, const std::string& body = "");

 private:
  TestService() = default;
  bool launch(const ServiceOptions& options, std::string* error);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// One service per protocol, started when a suite's first test asks for it
// and shared by the suite's tests until the suite stops them.
class SharedServices {
 public:
  // The running service for `protocol`, or null with `why` set.
  TestService* get(Protocol protocol, std::string* why) {
    auto& slot = services_[protocol == Protocol::Http2 ? 1 : 0];
    if (!slot) {
      ServiceOptions options;
      options.protocol = protocol;
      slot = TestService::start(options, why);
    }
    return slot.get();
  }
  void stop() {
    for (auto& service : services_) service.reset();
  }

 private:
  std::unique_ptr<TestService> services_[2];
};

}  // namespace tovaren::testing
