// The shell's half of the page-language bridge: reports the page language to
// /__shell/language after loading and on every switch.
#pragma once

#include <string_view>

namespace tovaren {

inline constexpr std::string_view kLanguageScript = R"JS((() => {
  const say = v => { if (v) fetch('/__shell/language', { method: 'POST', body: v }).catch(() => {}); };
  document.addEventListener('shared:language', e => say(e.detail && e.detail.language));
  addEventListener('DOMContentLoaded', () => setTimeout(() => say(document.documentElement.lang), 0));
})();)JS";

}  // namespace tovaren
