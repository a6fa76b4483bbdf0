// Spinner, animated scrolling, modal dialogs, anchored areas and rectangle tooltips.
#include "toolkit/widgets.h"

#include "toolkit/painter.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace toolkit {
namespace {

// Draws small ImGui items and opens plain windows, and keeps no variables of its own between
// frames. Only the scroll animation outlives a frame: its start, target and clock sit in the
// current window's ImGui storage, so starting, advancing and stopping it must happen in the same
// window. The spinner and the moving scroll both take their phase from context.input_time() and
// request a redraw to get their next frame. Modal and anchored areas leave a window open for the
// caller's contents until the matching end call.
constexpr float pi = 3.14159265358979f;
// Scroll speed of the animation and the bounds of its duration, so short hops are not sluggish
// and long jumps do not drag.
constexpr float scroll_points_per_second = 1000.0f;
constexpr float min_scroll_seconds = 0.1f;
constexpr float max_scroll_seconds = 0.3f;

struct ScrollKeys {
  ImGuiID active, from, to, start, duration;
};

// GetID hashes with the current ID stack, so the scroll functions must be called at the same stack
// depth; inside an extra PushID they would look up other keys and find no animation.
ScrollKeys scroll_keys() {
  return {ImGui::GetID("##scroll_active"), ImGui::GetID("##scroll_from"), ImGui::GetID("##scroll_to"),
          ImGui::GetID("##scroll_start"), ImGui::GetID("##scroll_duration")};
}

// Copies the view into a string because ImGui needs a terminated name. The text after ## is not
// displayed but counts towards the window's identity, so one id can serve a backdrop, a dialog and
// an anchored area.
std::string label(std::string_view id, std::string_view suffix) {
  std::string text(id);
  text += suffix;
  return text;
}

ImVec2 anchor_fraction(Anchor anchor) {
  switch (anchor) {
    case Anchor::left_top: return {0.0f, 0.0f};
    case Anchor::centre_top: return {0.5f, 0.0f};
    case Anchor::right_top: return {1.0f, 0.0f};
    case Anchor::left_centre: return {0.0f, 0.5f};
    case Anchor::centre: return {0.5f, 0.5f};
    case Anchor::right_centre: return {1.0f, 0.5f};
    case Anchor::left_bottom: return {0.0f, 1.0f};
    case Anchor::centre_bottom: return {0.5f, 1.0f};
    case Anchor::right_bottom: return {1.0f, 1.0f};
  }
  return {0.0f, 0.0f};
}

}  // namespace

void spinner(Context& context, float size, ImU32 colour) {
  // Asked for even while clipped: a window that sizes itself hides its first frame.
  context.request_redraw();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const ImVec2 position = window->DC.CursorPos;
  const ImRect box(position, ImVec2(position.x + size, position.y + size));
  // Room is taken before the clip test, so the layout stays the same when the arc is not drawn.
  ImGui::ItemSize(box);
  if (!ImGui::ItemAdd(box, 0)) return;
  const float time = static_cast<float>(context.input_time());
  const float start = time * 5.0f;
  // The sine moves the sweep between 0.5 pi and 1.5 pi, a quarter to three quarters of a circle,
  // while the start turns at 5 radians a second.
  const float sweep = pi * (1.0f + 0.5f * std::sin(time * 2.0f));
  // The inset leaves room for the stroke: at size 16 the radius is 6.5 and the stroke 2 wide, so
  // the arc reaches 7.5 of the 8 available.
  const float radius = size * 0.5f - 1.5f;
  ImDrawList* list = window->DrawList;
  list->PathArcTo(box.GetCenter(), radius, start, start + sweep, 24);
  list->PathStroke(colour, ImDrawFlags_None, std::max(1.0f, size / 8.0f));
}

void separator() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float left = window->Pos.x, right = window->Pos.x + window->Size.x;
  const float top = window->DC.CursorPos.y;
  const ImRect line(ImVec2(left, top), ImVec2(right, top + 1.0f));
  // The line adds no height to the layout; the box one point tall serves the clip test.
  ImGui::ItemSize(ImVec2(0.0f, 0.0f));
  if (!ImGui::ItemAdd(line, 0)) return;
  add_crisp_line(*window->DrawList, ImVec2(left, top + 0.5f), ImVec2(right, top + 0.5f), 1.0f,
                 ImGui::GetColorU32(ImGuiCol_Separator));
}

void animate_scroll_to(Context& context, float target_y) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ScrollKeys keys = scroll_keys();
  const float from = ImGui::GetScrollY();
  // Clamped first, so the duration is worked out from the distance the window can really scroll.
  const float to = std::clamp(target_y, 0.0f, ImGui::GetScrollMaxY());
  // 50 points would take 0.05 s and are raised to 0.1, 200 points take 0.2 s, and 2000 points are
  // held to 0.3.
  const float duration = std::clamp(std::abs(to - from) / scroll_points_per_second, min_scroll_seconds, max_scroll_seconds);
  storage->SetBool(keys.active, true);
  storage->SetFloat(keys.from, from);
  storage->SetFloat(keys.to, to);
  storage->SetFloat(keys.start, static_cast<float>(context.input_time()));
  storage->SetFloat(keys.duration, duration);
  context.request_redraw();
}

bool advance_scroll_animation(Context& context) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ScrollKeys keys = scroll_keys();
  // A window that never started an animation has no entry, which reads as false.
  if (!storage->GetBool(keys.active)) return false;
  const float elapsed = static_cast<float>(context.input_time()) - storage->GetFloat(keys.start);
  const float duration = storage->GetFloat(keys.duration);
  const float from = storage->GetFloat(keys.from);
  const float to = storage->GetFloat(keys.to);
  // A frame that comes late is held at 1, so the scroll ends on the target and not past it.
  const float t = duration > 0.0f ? std::clamp(elapsed / duration, 0.0f, 1.0f) : 1.0f;
  // Eases in and out: from 100 to 300, a quarter of the time gives 0.156 of the way, about 131,
  // and half the time gives 200.
  const float eased = t * t * (3.0f - 2.0f * t);
  ImGui::SetScrollY(from + (to - from) * eased);
  if (t >= 1.0f) {
    storage->SetBool(keys.active, false);
    return false;
  }
  context.request_redraw();
  return true;
}

void stop_scroll_animation() { ImGui::GetStateStorage()->SetBool(scroll_keys().active, false); }

void begin_modal(std::string_view id, ImU32 backdrop) {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  constexpr ImGuiWindowFlags cover = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                     ImGuiWindowFlags_NoScrollWithMouse;
  // Both are raised above every other window each frame, the dialog on top, without taking the
  // focus (which would end a click in progress). The backdrop, topmost under the pointer
  // everywhere but the dialog, takes the pointer's clicks, drags and wheel.
  ImGui::SetNextWindowPos(screen->Pos);
  ImGui::SetNextWindowSize(screen->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, backdrop);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(label(id, "##backdrop").c_str(), nullptr, cover | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::End();
  // Popped before the dialog begins, so the backdrop's colour, border and rounding do not reach
  // it.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  ImGui::SetNextWindowPos(ImVec2(screen->Pos.x + screen->Size.x * 0.5f, screen->Pos.y + screen->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::Begin(label(id, "##dialog").c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
  // Must come after the backdrop was raised, or the backdrop would cover the dialog.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  if (ImGui::IsWindowAppearing()) ImGui::SetWindowFocus();
}

// ImGui wants End for each Begin, whatever Begin returned.
void end_modal() { ImGui::End(); }

void begin_anchored_area(std::string_view id, Anchor anchor, ImVec2 offset) {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  const ImVec2 fraction = anchor_fraction(anchor);
  const ImVec2 point(screen->Pos.x + screen->Size.x * fraction.x + offset.x,
                     screen->Pos.y + screen->Size.y * fraction.y + offset.y);
  // The fraction is also the pivot. On a 1920 by 1080 screen at the origin, right_bottom with
  // offset (-10, -10) pins the area's bottom right corner at (1910, 1070), so it grows left and
  // up.
  ImGui::SetNextWindowPos(point, ImGuiCond_Always, fraction);
  ImGui::Begin(label(id, "##anchored").c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
}

void end_anchored_area() { ImGui::End(); }

bool begin_tooltip_on_rect(ImVec2 min, ImVec2 max) {
  // The flag keeps the tooltip available while an item is held down.
  if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) return false;
  if (!ImGui::IsMouseHoveringRect(min, max)) return false;
  ImGui::BeginTooltip();
  return true;
}

bool tooltip_on_rect(ImVec2 min, ImVec2 max, std::string_view text) {
  if (!begin_tooltip_on_rect(min, max)) return false;
  // The end is passed because a view need not be terminated.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
  return true;
}

}  // namespace toolkit
