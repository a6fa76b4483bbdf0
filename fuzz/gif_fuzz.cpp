// The GIF animation decoder and the first-frame decode on arbitrary GIF files.
#include "app/animation.h"
#include "app/decode.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzFile file(data, size, "gif");
  (void)animation::load_gif_animation(file.path(), decode::DecodeMode::Thumbnail, 32, 1 << 20);
  (void)decode::decode_image(file.path(), decode::DecodeMode::Thumbnail, 16);
  (void)decode::probe_size(file.path());
  return 0;
}
