#include "platform/gtk/observer.h"

namespace tovaren::platform::gtk {

std::unique_ptr<Observer> make_observer() { return std::make_unique<Observer>(); }

}  // namespace tovaren::platform::gtk
