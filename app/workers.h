#pragma once
// The photo library's three threads and the six channels between them and the
// user interface:
//   capture-time worker: reads capture times and aspects of an opened folder;
//   exact-copy worker:   finds photos that are byte-for-byte copies;
//   engine thread:       owns the photo list, carries out every command.
// All three are detached and never joined; each ends when the channel ends it
// depends on are released (the application object's two ends first).
#include <cstddef>

#include "app/channel.h"
#include "app/engine.h"
#include "app/redraw_notifier.h"

namespace workers {

inline constexpr std::size_t command_capacity = 32;
inline constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;

// The application object's ends, kept for the whole run.
struct LibraryEnds {
  quillmar::Sender<engine::EngineCommand> commands;
  quillmar::Receiver<engine::EngineSnapshot> snapshots;
};

// Creates the channels and starts the capture-time, exact-copy and engine threads,
// in that order. `collect` computes capture records on the worker and during undo;
// tests pass a slowed one. A thread that cannot be started ends the process with
// "failed to spawn thread" and exit code 101. GUI thread, once.
LibraryEnds start_workers(quillmar::RedrawNotifier notifier,
                          engine::CaptureRecordCollector collect = engine::collect_capture_records);

// Body of the capture-time thread: serves the newest queued request, one answer
// at a time, until either channel closes.
void capture_time_worker_main(quillmar::Receiver<engine::CaptureTimeRequest> requests,
                              quillmar::Sender<engine::CaptureTimeAnswer> answers,
                              engine::CaptureRecordCollector collect);

}  // namespace workers
