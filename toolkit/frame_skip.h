#pragma once
// The skip rule of the frame loop: a frame whose draw output equals the last presented one is
// neither rasterised nor presented, because the window already shows exactly those pixels. The
// host invalidates the record when something outside the draw output changed what the window
// shows (an expose, a resize, a font atlas rebuilt).
//
// Threads: GUI thread only. An idle frame compares and allocates nothing.
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace toolkit {

// What besides the draw lists decides the pixels of a frame.
struct FrameSurroundings {
  int framebuffer_width = 0;
  int framebuffer_height = 0;
  ImVec4 clear_color;
  // Changes whenever any texture's pixels may have changed (made, refilled).
  std::uint64_t texture_version = 0;
};

class PresentedFrame {
 public:
  // The window's content is lost or stale: the next frame is presented whatever it draws.
  void invalidate() { valid_ = false; }
  // True when this frame must be rasterised and presented: after invalidate, or when the draw
  // data or the surroundings differ from the last presented frame's. A true answer records this
  // frame as the presented one, so call it once per frame and present when it says so.
  bool needs_present(const ImDrawData& draw_data, const FrameSurroundings& surroundings);

 private:
  // A draw command without its padding and without the parts ImGui fills in for the backend.
  struct Command {
    ImVec4 clip_rect;
    ImTextureID texture = nullptr;
    unsigned int vertex_offset = 0;
    unsigned int index_offset = 0;
    unsigned int element_count = 0;
    ImDrawCallback callback = nullptr;
    void* callback_data = nullptr;
    bool operator==(const Command&) const;
  };
  struct ListSizes {
    int commands = 0;
    int vertices = 0;
    int indices = 0;
    bool operator==(const ListSizes&) const = default;
  };

  bool matches(const ImDrawData& draw_data, const FrameSurroundings& surroundings) const;
  void remember(const ImDrawData& draw_data, const FrameSurroundings& surroundings);

  bool valid_ = false;
  FrameSurroundings surroundings_;
  ImVec2 display_position_;
  ImVec2 display_size_;
  ImVec2 framebuffer_scale_;
  std::vector<ListSizes> lists_;
  std::vector<Command> commands_;
  std::vector<ImDrawVert> vertices_;
  std::vector<ImDrawIdx> indices_;
};

}  // namespace toolkit
