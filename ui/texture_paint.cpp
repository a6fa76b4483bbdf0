// Display tiers and the painting of textures, still or animated, turned by quarter turns.
// GUI thread only, inside a frame; nothing is kept between calls.
#include "ui/textures.h"

#include "app/catalog.h"

#include <cmath>
#include <limits>

namespace textures {

std::uint32_t display_size_tier(const catalog::Photo& photo, std::uint8_t quarter_turns, float width, float height,
                                float pixels_per_point) {
  if (catalog::lower_extension(catalog::representative_file(photo, false)) == "gif") return native_size;
  const bool odd = quarter_turns % 2 == 1;
  const float aw = odd ? 1.0f : photo.aspect;
  const float ah = odd ? photo.aspect : 1.0f;
  // fmin and fmax take the other operand when one is not a number.
  const float scale = std::fmin(width / aw, height / ah);
  const float pixels = std::fmax(aw * scale, ah * scale) * pixels_per_point;
  if (pixels <= 800.0f) return 800;
  if (pixels <= 1600.0f) return 1600;
  if (pixels <= 3200.0f) return 3200;
  return 4096;  // also when not a number
}

namespace {

std::uint64_t whole_milliseconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0.0) return 0;
  const double milliseconds = seconds * 1000.0;
  // 2^64 as a double; anything from there on saturates.
  if (milliseconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(milliseconds);
}

bool loops_done(std::uint64_t elapsed, std::uint64_t total, std::uint32_t loop_count) {
  // A product beyond 64 bits is never reached.
  if (loop_count != 0 && total > std::numeric_limits<std::uint64_t>::max() / loop_count) return false;
  return elapsed >= total * loop_count;
}

}  // namespace

AnimationFrame animation_frame(const animation::AnimationTimeline& timeline, double start, double now) {
  const auto& ends = timeline.ends_ms;
  if (ends.empty()) return {0, std::nullopt};
  const std::uint64_t total = ends.back();
  const std::size_t last = ends.size() - 1;
  if (total == 0) return {last, std::nullopt};
  const std::uint64_t elapsed = whole_milliseconds(now - start);
  // A finished animation rests on its last frame and asks for no more frames.
  if (timeline.finite_loops && loops_done(elapsed, total, timeline.loop_count)) return {last, std::nullopt};
  const std::uint64_t t = elapsed % total;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    // A frame whose end equals t is already over.
    if (ends[i] > t) return {i, ends[i] - t};
  }
  return {last, std::nullopt};  // ends_ms not increasing; cannot happen with a built timeline
}

TextureMesh texture_mesh(const toolkit::Rect& rect, std::uint8_t quarter_turns) {
  static const std::array<ImVec2, 4> uv = {ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1), ImVec2(0, 1)};
  const std::array<ImVec2, 4> corners = {rect.min, ImVec2(rect.max.x, rect.min.y), rect.max,
                                         ImVec2(rect.min.x, rect.max.y)};
  const unsigned q = quarter_turns % 4u;
  TextureMesh mesh{};
  for (unsigned i = 0; i < 4; ++i) {
    // Vertex i takes uv[(i - q) mod 4]: with q = 1 the texture's top-left lands top-right.
    mesh.vertices[i] = toolkit::MeshVertex{corners[i], uv[(i + 4u - q) % 4u], IM_COL32_WHITE};
  }
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

void paint_texture(toolkit::Context& context, ImDrawList& painter, const toolkit::Rect& rect,
                   const FoundTexture& texture, std::uint8_t quarter_turns) {
  ImTextureID sampled = nullptr;
  if (const auto* still = std::get_if<toolkit::TextureHandle>(&texture)) {
    if (!*still) return;
    sampled = (*still)->id();
  } else if (const auto* animated = std::get_if<AnimatedTextureHandle>(&texture)) {
    if (!*animated || (*animated)->frames.empty()) return;
    const AnimatedTexture& animation = **animated;
    const AnimationFrame frame = animation_frame(animation.timeline, animation.start, context.input_time());
    const std::size_t index = std::min(frame.index, animation.frames.size() - 1);
    sampled = animation.frames[index]->id();
    if (frame.redraw_after_ms) {
      context.request_redraw_after(std::chrono::duration<double, std::milli>(static_cast<double>(*frame.redraw_after_ms)));
    }
  }
  const TextureMesh mesh = texture_mesh(rect, quarter_turns);
  toolkit::add_textured_mesh(painter, sampled, mesh.vertices, mesh.indices);
}

}  // namespace textures
