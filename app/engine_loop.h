#pragma once
// The engine loop: the body of the engine thread. Takes one command per cycle,
// carries it out on the Engine and answers it with exactly one snapshot, in
// command order; merges capture times and exact-copy answers as they arrive.
//
// Threads: an EngineLoop and its Engine belong to the engine thread alone. It
// talks to the user interface and the two workers only through its six channel
// ends, and calls the RedrawNotifier (thread-safe) after every snapshot.
#include <cstdint>
#include <vector>

#include "app/channel.h"
#include "app/duplicates.h"
#include "app/engine.h"
#include "app/redraw_notifier.h"

namespace engine {

struct EngineChannels {
  quillmar::Receiver<EngineCommand> commands;
  quillmar::Sender<EngineSnapshot> snapshots;
  quillmar::Sender<CaptureTimeRequest> capture_requests;
  quillmar::Receiver<CaptureTimeAnswer> capture_answers;
  quillmar::Sender<duplicates::ExactCopyRequest> copy_requests;
  quillmar::Receiver<duplicates::ExactCopyAnswer> copy_answers;
};

class EngineLoop {
 public:
  // `collect` computes capture records during undo (normally collect_capture_records).
  EngineLoop(EngineChannels channels, quillmar::RedrawNotifier notifier, CaptureRecordCollector collect);
  // The engine's closing check refers to this loop's command channel.
  EngineLoop(const EngineLoop&) = delete;
  EngineLoop& operator=(const EngineLoop&) = delete;

  // One cycle: waits up to 15 ms for a command and handles it, then looks at both
  // answer channels once. False when the thread is to end: the command channel is
  // closed, or a snapshot found no receiver.
  bool run_cycle();

  const Engine& engine() const { return engine_; }

 private:
  bool handle_command(EngineCommand command);
  bool take_capture_answer();
  bool take_copy_answer();
  bool handle_copy_answer(duplicates::ExactCopyAnswer answer);
  void send_copy_request();
  bool check_wanted() const { return copy_check_enabled_ && capture_times_final_ && copies_requested_; }
  bool publish(std::optional<std::string> notice, bool checking_copies, std::vector<std::uint64_t> restored = {},
               std::optional<DecisionOutcome> decided = std::nullopt);

  EngineChannels channels_;
  quillmar::RedrawNotifier notifier_;
  Engine engine_;
  std::uint64_t generation_ = 0;  // successful folder openings
  std::uint64_t revision_ = 0;    // commands handled
  bool copy_check_enabled_ = false;
  bool copies_requested_ = false;
  bool capture_times_final_ = true;
  bool copies_due_ = false;
  bool copies_running_ = false;
};

// Runs engine cycles until the thread is to end.
void engine_worker_main(EngineChannels channels, quillmar::RedrawNotifier notifier,
                        CaptureRecordCollector collect = collect_capture_records);

}  // namespace engine
