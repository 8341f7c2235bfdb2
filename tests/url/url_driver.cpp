// url_driver: reads JSON lines {"input": ..., "base": ...} (base null or
// absent for none) and writes one JSON line each with the URL API's getters,
// or {"failure": true}. The conformance and differential tests rely on this
// format.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "url/url.h"

namespace {

using tovaren::url::Url;

// Builds one JSON object with the getters a JavaScript URL exposes, all taken from the Url
// accessors. "host" joins hostname and port only when a port is set: hostname "tovaren.app" with
// port 8443 gives "tovaren.app:8443", and with no port just "tovaren.app". "search" and "hash" are
// empty both when the part is absent and when it is present but empty.
nlohmann::json getters(const Url& url) {
  const std::string hostname = url.host().value_or("");
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  const std::string query = url.query().value_or("");
  const std::string fragment = url.fragment().value_or("");
  nlohmann::json out;
  out["href"] = url.href();
  out["protocol"] = url.scheme() + ":";
  out["username"] = url.username();
  out["password"] = url.password();
  out["host"] = port.empty() ? hostname : hostname + ":" + port;
  out["hostname"] = hostname;
  out["port"] = port;
  out["pathname"] = url.path();
  out["search"] = query.empty() ? "" : "?" + query;
  out["hash"] = fragment.empty() ? "" : "#" + fragment;
  out["origin"] = url.origin();
  return out;
}

// When a non-null base is given, it is parsed first, and a base that fails makes the whole request
// fail before the input is parsed. A missing "input" or a non-string value throws a JSON
// exception, which main reports.
nlohmann::json run(const nlohmann::json& request) {
  const nlohmann::json failure = {{"failure", true}};
  const std::string input = request.at("input").get<std::string>();
  if (request.contains("base") && !request["base"].is_null()) {
    const auto base = Url::parse(request["base"].get<std::string>());
    if (!base) return failure;
    const auto url = Url::parse(input, &*base);
    return url ? getters(*url) : failure;
  }
  const auto url = Url::parse(input);
  return url ? getters(*url) : failure;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines get no answer, so each answer line pairs with one non-empty request line.
    if (line.empty()) continue;
    nlohmann::json answer;
    try {
      answer = run(nlohmann::json::parse(tovaren::url::testing::replace_lone_surrogate_escapes(line)));
    } catch (const nlohmann::json::exception& e) {
      answer = {{"error", e.what()}};
    }
    // The answer is dumped compact on one line. Invalid UTF-8 from the parser is replaced rather
    // than thrown, so every request still gets exactly one line.
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return 0;
}
