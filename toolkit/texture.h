#pragma once
// GPU textures behind reference-counted handles.
//
// Threads: textures are made on the GUI thread (Context::create_texture). A handle may be dropped
// on any thread; the GL texture then goes back to the host, which reuses or deletes it on the GUI
// thread when the next frame begins, so a texture dropped during a frame still draws in that frame.
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>

namespace toolkit {

class TextureStore;

// How a texture is sampled when drawn smaller than its pixels. Magnification is linear either way.
//   linear:    from the full picture alone; fine detail aliases (and shimmers while it moves)
//              once it is drawn at much less than half its size.
//   trilinear: from a chain of halved copies made at upload (a third more GPU memory), so a
//              large picture in a small tile looks smooth and costs the renderer less to sample.
enum class TextureFilter : std::uint8_t { linear, trilinear };

class Texture {
 public:
  Texture(std::shared_ptr<TextureStore> store, std::uint64_t id, int width, int height, TextureFilter filter,
          std::string name);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // What ImGui draw calls take (ImDrawList::AddImage, toolkit::add_textured_quad).
  ImTextureID id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id_)); }
  int width() const { return width_; }
  int height() const { return height_; }
  TextureFilter filter() const { return filter_; }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<TextureStore> store_;
  std::uint64_t id_;
  int width_;
  int height_;
  TextureFilter filter_;
  std::string name_;
};

using TextureHandle = std::shared_ptr<const Texture>;

// Counts since the host started; for tests and diagnostics.
struct TextureStats {
  std::uint64_t created = 0;    // fresh GPU allocations
  std::uint64_t reused = 0;     // released textures of the same size refilled instead
  std::uint64_t destroyed = 0;  // GPU textures deleted
  std::size_t live = 0;         // handles' textures not yet released
  std::size_t pooled = 0;       // released textures kept for reuse
};

}  // namespace toolkit
