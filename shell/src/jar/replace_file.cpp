#include "jar/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/unique_fd.h"

namespace tovaren::jar {

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

bool replace_file(const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path tmp = temporary_path_for(target);
  UniqueFd fd(::open(tmp.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC | O_WRONLY, 0600));
  if (!fd) return false;
  // A temporary file left from before, or one made under a wide umask, gets
  // the jar's bits too.
  if (::fchmod(fd.get(), 0600) != 0) return false;

  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or a write that takes nothing
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the jar file: after
  // a crash the file is then the old jar or the new one, never an empty one.
  if (::fsync(fd.get()) != 0) return false;
  if (!fd.close()) return false;
  return ::rename(tmp.c_str(), target.c_str()) == 0;
}

}  // namespace tovaren::jar
