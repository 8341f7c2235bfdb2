/*
 * Recognises the version argument, then opens each lazily loaded library and prints the product
 * and version or the failures.
 */
#include "main/check_mode.h"

#include <cstdio>
#include <cstdlib>

#include "net/curl_library.h"
#include "updates/program_check.h"
#include "updates/update_libraries.h"

namespace tovaren {

bool is_check_mode(const std::vector<std::string>& args) {
  return args.size() == 2 && args[1] == updates::kCheckModeArgument;
}

void run_check_mode(const config::AppContext& context) {
  int status = 0;
  // Every library is tried even after one fails, so each failure is named; status only ever moves
  // from 0 to 1.
  auto opened = [&status](const auto& library) {
    if (library.ok()) return;
    std::fprintf(stderr, "%s\n", library.error().c_str());
    status = 1;
  };
  opened(net::curl_library());
  opened(updates::sodium_library());
  opened(updates::archive_library());
  if (status == 0) std::printf("%s %s\n", context.settings.product_name.c_str(), context.settings.version.c_str());
  // _Exit skips atexit handlers and stream flushing, so buffered output is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tovaren
