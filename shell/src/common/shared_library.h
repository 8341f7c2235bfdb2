// A library that the program opens where it first needs it instead of naming
// it to the dynamic loader. Every library a program names is mapped, bound and
// initialised before main(), with all of its own dependencies, on the way to
// the first window; libraries that only later work needs are opened then.
#pragma once

#include <memory>

#include "common/result.h"

namespace tovaren {

class SharedLibrary {
 public:
  // Opens `soname` with its symbols bound at once. The library stays loaded
  // when its handle is closed, so what was bound from it stays good for the
  // rest of the process: libraries such as OpenSSL also leave exit handlers
  // and thread-local destructors that must find their code in place.
  static Result<SharedLibrary> open(const char* soname);

  // Points `function` at the library's symbol `name`, F being the function's
  // type as the library's own header declares it. A missing symbol leaves
  // `function` as it was and is kept for bound().
  template <typename F>
  void bind(F*& function, const char* name) {
    if (!bound_) return;
    auto address = symbol(name);
    if (!address) {
      bound_ = fail_status(address.error());
      return;
    }
    function = reinterpret_cast<F*>(address.value());
  }

  // Whether every bind() so far found its symbol; the first that did not, if not.
  const Status& bound() const { return bound_; }

 private:
  struct Close {
    void operator()(void* handle) const noexcept;
  };
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*> symbol(const char* name) const;

  std::unique_ptr<void, Close> handle_;
  Status bound_ = ok_status();
};

}  // namespace tovaren
