// The skip rule: compares a frame's draw output with the last presented frame's.
#include "toolkit/frame_skip.h"

#include <cstring>

namespace toolkit {
namespace {

// Decides whether a frame's ImGui draw output must be drawn again, by holding it against a full
// copy of the last frame recorded for presentation. needs_present is the entry: it asks matches
// for a comparison that goes from cheap checks to whole buffers and stops at the first difference,
// and on a difference has remember overwrite the copy. The copy lays the vertices and indices of
// the draw lists end to end, with the sizes per list kept apart, so both walks must go through the
// lists in the same order.
bool same(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
bool same(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Bytes, not values: a vertex at -0.0 instead of 0.0 only costs a frame drawn again.
template <class T>
bool same_bytes(const T* stored, const ImVector<T>& current) {
  if (current.Size == 0) return true;  // memcmp must not see a null pointer
  return std::memcmp(stored, current.Data, sizeof(T) * static_cast<std::size_t>(current.Size)) == 0;
}

}  // namespace

bool PresentedFrame::Command::operator==(const Command& other) const {
  return same(clip_rect, other.clip_rect) && texture == other.texture && vertex_offset == other.vertex_offset &&
         index_offset == other.index_offset && element_count == other.element_count && callback == other.callback &&
         callback_data == other.callback_data;
}

// The record starts out not valid, so the first frame is presented without a comparison. On false
// the record stays as it is, since it already equals this frame.
bool PresentedFrame::needs_present(const ImDrawData& draw_data, const FrameSurroundings& surroundings) {
  if (valid_ && matches(draw_data, surroundings)) return false;
  remember(draw_data, surroundings);
  return true;
}

bool PresentedFrame::matches(const ImDrawData& draw_data, const FrameSurroundings& surroundings) const {
  if (surroundings.framebuffer_width != surroundings_.framebuffer_width ||
      surroundings.framebuffer_height != surroundings_.framebuffer_height ||
      !same(surroundings.clear_color, surroundings_.clear_color) ||
      surroundings.texture_version != surroundings_.texture_version) {
    return false;
  }
  if (!same(draw_data.DisplayPos, display_position_) || !same(draw_data.DisplaySize, display_size_) ||
      !same(draw_data.FramebufferScale, framebuffer_scale_)) {
    return false;
  }
  // Equal list counts keep the index into lists_ below in range.
  if (static_cast<std::size_t>(draw_data.CmdListsCount) != lists_.size()) return false;
  std::size_t command_at = 0, vertex_at = 0, index_at = 0;
  for (int list_index = 0; list_index < draw_data.CmdListsCount; ++list_index) {
    const ImDrawList& list = *draw_data.CmdLists[list_index];
    const ListSizes sizes{list.CmdBuffer.Size, list.VtxBuffer.Size, list.IdxBuffer.Size};
    // Sizes come before contents: with each list's counts equal so far, the running offsets stay
    // inside the flat vectors and same_bytes reads no further than what was stored.
    if (!(sizes == lists_[static_cast<std::size_t>(list_index)])) return false;
    for (const ImDrawCmd& command : list.CmdBuffer) {
      const Command current{command.ClipRect,  command.TextureId,    command.VtxOffset,       command.IdxOffset,
                            command.ElemCount, command.UserCallback, command.UserCallbackData};
      if (!(current == commands_[command_at++])) return false;
    }
    if (!same_bytes(vertices_.data() + vertex_at, list.VtxBuffer)) return false;
    if (!same_bytes(indices_.data() + index_at, list.IdxBuffer)) return false;
    // With lists of 4 and 6 vertices, the second list is compared from stored vertex 4 on, and the
    // offset ends at 10.
    vertex_at += static_cast<std::size_t>(sizes.vertices);
    index_at += static_cast<std::size_t>(sizes.indices);
  }
  return true;
}

void PresentedFrame::remember(const ImDrawData& draw_data, const FrameSurroundings& surroundings) {
  valid_ = true;
  surroundings_ = surroundings;
  display_position_ = draw_data.DisplayPos;
  display_size_ = draw_data.DisplaySize;
  framebuffer_scale_ = draw_data.FramebufferScale;
  // Clearing a vector keeps its capacity, so recording a frame no larger than earlier ones
  // allocates nothing.
  lists_.clear();
  commands_.clear();
  vertices_.clear();
  indices_.clear();
  for (int list_index = 0; list_index < draw_data.CmdListsCount; ++list_index) {
    const ImDrawList& list = *draw_data.CmdLists[list_index];
    lists_.push_back({list.CmdBuffer.Size, list.VtxBuffer.Size, list.IdxBuffer.Size});
    for (const ImDrawCmd& command : list.CmdBuffer) {
      // The values follow the member order of Command; the three neighbouring unsigned values
      // would swap without a compile error.
      commands_.push_back({command.ClipRect, command.TextureId, command.VtxOffset, command.IdxOffset,
                           command.ElemCount, command.UserCallback, command.UserCallbackData});
    }
    vertices_.insert(vertices_.end(), list.VtxBuffer.begin(), list.VtxBuffer.end());
    indices_.insert(indices_.end(), list.IdxBuffer.begin(), list.IdxBuffer.end());
  }
}

}  // namespace toolkit
