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
  const Status opened[] = {
      net::curl_library().ok() ? ok_status() : fail_status(net::curl_library().error()),
      updates::sodium_library().ok() ? ok_status() : fail_status(updates::sodium_library().error()),
      updates::archive_library().ok() ? ok_status() : fail_status(updates::archive_library().error()),
  };
  int status = 0;
  for (const auto& library : opened) {
    if (library.ok()) continue;
    std::fprintf(stderr, "%s\n", library.error().c_str());
    status = 1;
  }
  if (status == 0) std::printf("%s %s\n", context.settings.product_name.c_str(), context.settings.version.c_str());
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tovaren
