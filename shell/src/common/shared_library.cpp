#include "common/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace tovaren {
namespace {

std::string loader_error(const std::string& fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
  // Local: its symbols do not join the program's global lookup scope, so
  // nothing else binds to them by accident.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return Result<SharedLibrary>::failure(loader_error(std::string(soname) + " could not be opened"));
  return SharedLibrary(handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  dlerror();  // so that the error read after a failure is this call's
  void* address = dlsym(handle_.get(), name);
  if (address == nullptr) return Result<void*>::failure(loader_error(std::string(name) + " is missing"));
  return address;
}

void SharedLibrary::Close::operator()(void* handle) const noexcept { dlclose(handle); }

}  // namespace tovaren
