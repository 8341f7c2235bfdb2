// A value or what went wrong: the shell's one error currency. The error is
// a text unless a module has a richer description of its own failures.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace tovaren {

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(E why) {
    Result r;
    r.error_ = std::move(why);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Reading the value of a failure is a fault of the caller: debug and
  // sanitizer builds stop there.
  T& value() & { return checked(), *value_; }
  const T& value() const& { return checked(), *value_; }
  T&& value() && { return checked(), std::move(*value_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return error_; }

 private:
  void checked() const { assert(value_.has_value() && "value() of a failed Result"); }
  Result() = default;
  std::optional<T> value_;
  E error_{};
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }
inline Status fail_status(std::string why) { return Status::failure(std::move(why)); }

}  // namespace tovaren
