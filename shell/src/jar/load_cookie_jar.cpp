/*
 * Reads the jar file whole with POSIX calls and parses it with read_jar_file. Each record not yet
 * expired at the clock's single reading goes into a fresh CookieStore, which the new CookieJar
 * takes along with the clock.
 */
#include "jar/load_cookie_jar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "jar/jar_file_format.h"

namespace tovaren::jar {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // Interrupted reads are retried; any other read error discards the text already read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::shared_ptr<CookieJar> load_cookie_jar(const std::filesystem::path& path, Clock clock) {
  CookieStore store;
  const Instant now = to_instant(clock());
  if (auto text = read_whole_file(path)) {
    if (auto records = read_jar_file(*text)) {
      for (StoredCookie& record : *records) {
        if (!record.expired_at(now)) store.put(std::move(record));
      }
    }
  }
  return std::make_shared<CookieJar>(std::move(clock), std::move(store));
}

}  // namespace tovaren::jar
