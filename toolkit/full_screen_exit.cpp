// The way out of full screen (full_screen_exit.h).
#include "toolkit/full_screen_exit.h"

namespace toolkit {

bool still_leaving(const FullScreenExit& exit, const WindowBox& now, bool maximized, double seconds) {
  return !maximized && (exit.was_maximized || now != exit.back) && seconds < exit.give_up_at;
}

}  // namespace toolkit
