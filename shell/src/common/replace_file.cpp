#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_fd.h"

namespace tovaren {
namespace {

Status failed() { return fail_status(std::strerror(errno)); }

}  // namespace

Status replace_file_contents(const std::filesystem::path& target, const std::filesystem::path& temporary,
                             std::string_view text, mode_t mode) {
  UniqueFd fd(::open(temporary.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC | O_WRONLY, mode));
  if (!fd) return failed();
  // A temporary file left from before, or one made under a wide mask, gets
  // the bits too.
  if (::fchmod(fd.get(), mode) != 0) return failed();

  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
    if (n == 0) return fail_status("the disk took no more bytes");
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the file.
  if (::fsync(fd.get()) != 0) return failed();
  if (!fd.close()) return failed();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed();
  return ok_status();
}

}  // namespace tovaren
