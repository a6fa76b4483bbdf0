#pragma once
// Modifier sets for scripted key and pointer events.
#include "toolkit/toolkit.h"

namespace testing_support {

inline toolkit::Modifiers mods(bool ctrl, bool shift, bool alt) {
  toolkit::Modifiers modifiers;
  modifiers.ctrl = ctrl;
  modifiers.shift = shift;
  modifiers.alt = alt;
  return modifiers;
}

}  // namespace testing_support
