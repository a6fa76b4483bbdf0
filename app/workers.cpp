// Starting the photo library's threads, and the capture-time worker's loop.
#include "app/workers.h"

#include <cstdlib>
#include <fmt/format.h>

#include "app/duplicates.h"
#include "app/engine_loop.h"
#include "platform/standard_streams.h"
#include "platform/threads.h"

namespace workers {
namespace {

// Wires the engine thread to its two workers and to the caller through channels, then moves each
// end into the thread that uses it. Commands enter the engine and snapshots leave it; the engine
// also holds the request senders and answer receivers of both workers. A failed start exits the
// process here, so `start_workers` never returns with a thread missing.
void spawn(std::function<void()> body) {
  auto started = platform::start_detached_thread(std::move(body), thread_stack_bytes);
  if (started) return;
  platform::write_error_line(fmt::format("failed to spawn thread: {}", platform::os_error_text(started.error())));
  std::exit(101);
}

}  // namespace

void capture_time_worker_main(quillmar::Receiver<engine::CaptureTimeRequest> requests,
                              quillmar::Sender<engine::CaptureTimeAnswer> answers,
                              engine::CaptureRecordCollector collect) {
  for (;;) {
    auto received = requests.receive();
    if (!received) return;
    // With generations 4, 5 and 6 queued, the loop below leaves 6 in `held`, and only 6 is
    // computed.
    engine::CaptureTimeRequest held = std::move(*received.message);
    // Only the newest queued request is served; older ones are dropped unanswered.
    for (auto newer = requests.try_receive(); newer; newer = requests.try_receive())
      held = std::move(*newer.message);
    // The generation goes back with the records, tying the answer to its request now that others
    // may have been skipped.
    engine::CaptureTimeAnswer answer{collect(held.photos), held.generation};
    // Releases the photo list before the send and the next wait, so an idle worker does not keep
    // it.
    held.photos = {};
    if (answers.send(std::move(answer))) return;  // the engine is gone
  }
}

LibraryEnds start_workers(quillmar::RedrawNotifier notifier, engine::CaptureRecordCollector collect) {
  auto [command_sender, command_receiver] = quillmar::make_bounded_channel<engine::EngineCommand>(command_capacity);
  auto [snapshot_sender, snapshot_receiver] = quillmar::make_unbounded_channel<engine::EngineSnapshot>();
  auto [copy_request_sender, copy_request_receiver] = quillmar::make_bounded_channel<duplicates::ExactCopyRequest>(1);
  auto [copy_answer_sender, copy_answer_receiver] = quillmar::make_bounded_channel<duplicates::ExactCopyAnswer>(1);
  // Unbounded, so requests can pile up while `collect` runs; the worker discards all but the
  // newest.
  auto [capture_request_sender, capture_request_receiver] =
      quillmar::make_unbounded_channel<engine::CaptureTimeRequest>();
  auto [capture_answer_sender, capture_answer_receiver] = quillmar::make_bounded_channel<engine::CaptureTimeAnswer>(1);

  // `collect` is copied here because the engine's lambda below still needs it and moves it.
  // `mutable` lets the body move its captured ends on, so it can run only once.
  spawn([requests = std::move(capture_request_receiver), answers = std::move(capture_answer_sender),
         collect]() mutable { capture_time_worker_main(std::move(requests), std::move(answers), collect); });
  spawn([requests = std::move(copy_request_receiver), answers = std::move(copy_answer_sender)]() mutable {
    duplicates::duplicates_worker_main(std::move(requests), std::move(answers));
  });
  // The ends are matched to the fields of EngineChannels by position, so their order must follow
  // that struct.
  spawn([channels = engine::EngineChannels{std::move(command_receiver), std::move(snapshot_sender),
                                           std::move(capture_request_sender), std::move(capture_answer_receiver),
                                           std::move(copy_request_sender), std::move(copy_answer_receiver)},
         notifier = std::move(notifier), collect = std::move(collect)]() mutable {
    engine::engine_worker_main(std::move(channels), std::move(notifier), std::move(collect));
  });
  return LibraryEnds{std::move(command_sender), std::move(snapshot_receiver)};
}

}  // namespace workers
