/*
 * Hands out the base Observer, so every hook keeps its default.
 */
#include "platform/gtk/observer.h"

namespace tovaren::platform::gtk {

std::shared_ptr<Observer> make_observer() { return std::make_shared<Observer>(); }

}  // namespace tovaren::platform::gtk
