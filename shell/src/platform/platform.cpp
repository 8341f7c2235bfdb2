#include "platform/platform.h"

namespace tovaren::platform {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (deliver_) respond(Answer{500, {{"Content-Type", "text/plain; charset=utf-8"}}, {}});
    deliver_ = std::move(other.deliver_);
    other.deliver_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_) respond(Answer{500, {{"Content-Type", "text/plain; charset=utf-8"}}, {}});
}

void Responder::respond(Answer answer) {
  if (!deliver_) return;
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  try {
    deliver(std::move(answer));
  } catch (...) {
    // The web view is gone or refused the answer: nobody is left to tell.
  }
}

}  // namespace tovaren::platform
