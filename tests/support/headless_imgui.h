#pragma once
// Dear ImGui frames with no window and no renderer: the draw lists are built
// and can be read after each frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <vector>

namespace testing_support {

class HeadlessImGui {
 public:
  HeadlessImGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {800, 600};
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(context_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // Points outside the display mean no pointer.
  void move_pointer(ImVec2 at) { ImGui::GetIO().MousePos = at; }
  void hold_primary(bool down) { ImGui::GetIO().MouseDown[0] = down; }

  // One frame with a borderless full-display window; body runs inside it.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // The vertices that paint adds to the window's draw list, in a frame of their own.
  std::vector<ImDrawVert> painted(const std::function<void(ImDrawList&)>& paint) {
    std::vector<ImDrawVert> vertices;
    frame([&] {
      ImDrawList& list = *ImGui::GetWindowDrawList();
      const int first = list.VtxBuffer.Size;
      paint(list);
      vertices.assign(list.VtxBuffer.begin() + first, list.VtxBuffer.end());
    });
    return vertices;
  }

  // Whether a tooltip window was shown in the last frame.
  static bool tooltip_shown() {
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    return tooltip != nullptr && tooltip->Active;
  }

 private:
  ImGuiContext* context_;
};

// What a blending pipeline with premultiplied alpha sees of a straight colour.
struct Premultiplied {
  int r, g, b, a;
};

inline Premultiplied premultiplied(ImU32 colour) {
  const auto channel = [colour](int shift) { return static_cast<int>((colour >> shift) & 0xff); };
  const int a = channel(IM_COL32_A_SHIFT);
  const auto scale = [a](int c) { return (c * a + 127) / 255; };
  return {scale(channel(IM_COL32_R_SHIFT)), scale(channel(IM_COL32_G_SHIFT)), scale(channel(IM_COL32_B_SHIFT)), a};
}

}  // namespace testing_support
