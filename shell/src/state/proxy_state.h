// The shell state made once by setup and shared by every task of the run.
#pragma once

#include <filesystem>
#include <memory>

#include "jar/cookie_jar.h"
#include "jar/jar_file.h"
#include "net/http_client.h"
#include "url/url.h"

namespace tovaren {

struct Proxy {
  url::Url remote;                       // the remote origin, parsed
  std::filesystem::path cookie_path;     // the jar file
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<jar::CookieJar> jar;   // the client's cookie provider too
};

// The save after an answer that set cookies: the run's jar to its
// `cookie_path`. Failures are silent.
inline void save_cookie_jar(const Proxy& proxy) {
  if (proxy.jar) jar::save_cookie_jar(*proxy.jar, proxy.cookie_path);
}

}  // namespace tovaren
