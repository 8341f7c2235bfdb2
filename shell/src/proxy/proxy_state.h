// The shell state made once by setup and shared by every task of the run.
#pragma once

#include <filesystem>
#include <memory>

#include "url/url.h"

namespace tovaren {
namespace net { class HttpClient; }
namespace jar { class CookieJar; }

struct Proxy {
  url::Url remote;                       // the remote origin, parsed
  std::filesystem::path cookie_path;     // the jar file
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<jar::CookieJar> jar;   // the client's cookie provider too
};

}  // namespace tovaren
