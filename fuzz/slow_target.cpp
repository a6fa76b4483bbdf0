// A target whose every input takes a tenth of a second, as a decoder's worst inputs do under
// the sanitizers: the driver must still stop at its time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
