// Runs a libFuzzer-style target where libFuzzer is not available (g++): random
// mutations of the seed inputs for a bounded time. Accepts the libFuzzer options
// -max_total_time=<seconds>, -runs=<count> and -seed=<n>, then seed files or folders.
// An input for which the target returns 0 joins the pool of inputs to mutate; -1
// means "do not keep", as under libFuzzer.
//
// The input being run is mirrored into "fuzz-last-input.bin" in the working folder
// through a shared mapping, so it survives a crash and can be replayed by passing
// that file (with -runs=0, which runs the seeds only).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t max_input = 8192;

// Pieces that steer random bytes towards well-formed JSON.
const std::vector<std::string> dictionary = {
    "{", "}", "[", "]", ",", ":", "\"", "\\", " ", "\n", "null", "true", "false", "0", "-1", "1.5", "1e39",
    "1e400", "18446744073709551616", "\"last_folder\"", "\"resume\"", "\"window\"", "\"thumbnail_size\"",
    "\"swapped\"", "\"newest_first\"", "\"shortcuts\"", "\"folder\"", "\"photo\"", "\"index\"", "\"fraction\"",
    "\"position_pixels\"", "\"size\"", "\"maximized\"", "\"key\"", "\"ctrl\"", "\"shift\"", "\"alt\"", "\\u00e9",
    "\\ud83d\\ude00", "\xC3\xA9", "\xEF\xBB\xBF"};

class LastInput {
 public:
  LastInput() {
    fd_ = ::open("fuzz-last-input.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::ftruncate(fd_, max_input) != 0) return;
    void* mapped = ::mmap(nullptr, max_input, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped != MAP_FAILED) memory_ = static_cast<char*>(mapped);
  }
  ~LastInput() {
    if (memory_) ::munmap(memory_, max_input);
    if (fd_ >= 0) ::close(fd_);
  }
  void record(const std::string& input) {
    if (!memory_) return;
    std::memcpy(memory_, input.data(), input.size());
    // The file keeps its full length; the tail after the input is zeroed.
    std::memset(memory_ + input.size(), 0, max_input - input.size());
  }
  void finish(std::size_t last_size) {
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(last_size)) != 0) std::perror("fuzz-last-input.bin");
  }

 private:
  int fd_ = -1;
  char* memory_ = nullptr;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string mutate(std::string input, const std::vector<std::string>& pool, std::mt19937_64& random) {
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  for (auto steps = 1 + pick(2); steps > 0; --steps) {
    switch (random() % 6) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        if (!input.empty()) input.erase(pick(input.size()), 1 + pick(8));
        break;
      case 2: input.insert(pick(input.size() + 1), dictionary[pick(dictionary.size())]); break;
      case 3: input.insert(pick(input.size() + 1), 1, static_cast<char>(random())); break;
      case 4:
        if (!input.empty()) {
          const std::size_t from = pick(input.size());
          input.insert(pick(input.size() + 1), input.substr(from, 1 + pick(16)));
        }
        break;
      default: {
        const std::string& other = pool[pick(pool.size())];
        const std::size_t cut = pick(input.size() + 1);
        input = input.substr(0, cut) + other.substr(pick(other.size() + 1));
      }
    }
  }
  if (input.size() > max_input) input.resize(max_input);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  double max_seconds = 10;
  long long runs = -1;
  std::uint64_t seed = std::random_device{}();
  std::vector<std::string> pool;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("-max_total_time=")) {
      max_seconds = std::atof(argv[i] + 16);
    } else if (argument.starts_with("-runs=")) {
      runs = std::atoll(argv[i] + 6);
    } else if (argument.starts_with("-seed=")) {
      seed = std::strtoull(argv[i] + 6, nullptr, 10);
    } else if (argument.starts_with("-")) {
      std::fprintf(stderr, "ignoring option %s\n", argv[i]);
    } else if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument))
        if (entry.is_regular_file()) pool.push_back(read_file(entry.path()));
    } else {
      pool.push_back(read_file(argument));
    }
  }
  if (pool.empty()) pool.push_back("{}");

  LastInput last;
  for (const std::string& input : pool) {
    last.record(input.substr(0, max_input));
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), std::min(input.size(), max_input));
  }

  std::printf("standalone fuzz driver: seed %llu, %zu seed inputs\n", static_cast<unsigned long long>(seed), pool.size());
  std::mt19937_64 random(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_seconds);
  long long count = 0;
  std::size_t last_size = 0;
  while (runs < 0 || count < runs) {
    // Every run: under the sanitizers one input can take seconds, and a batch of them would
    // carry the run far past its time.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::string input = mutate(pool[random() % pool.size()], pool, random);
    last.record(input);
    last_size = input.size();
    const int verdict = LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    ++count;
    if (verdict != 0 || random() % 16 != 0) continue;
    if (pool.size() < 4096) {
      pool.push_back(std::move(input));
    } else {
      pool[random() % pool.size()] = std::move(input);
    }
  }
  last.finish(last_size);
  std::printf("standalone fuzz driver: %lld runs, no failure\n", count);
  return 0;
}
