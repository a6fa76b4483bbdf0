// The embedded-preview finder and decoder on arbitrary camera files.
#include "app/embedded.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzFile file(data, size, "dng");
  (void)embedded::find_preview_candidates(file.path());
  (void)embedded::decode_embedded_preview(file.path(), decode::DecodeMode::Thumbnail, 64);
  (void)embedded::probe_preview_size(file.path());
  return 0;
}
