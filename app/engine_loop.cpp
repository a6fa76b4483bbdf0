// The engine loop (see engine_loop.h). Engine thread only.
#include "app/engine_loop.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <type_traits>

#include "app/file_version.h"

namespace engine {
namespace {

constexpr auto cycle_wait = std::chrono::milliseconds(15);

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

std::optional<std::string> notice_of(quillmar::Result<void> result) {
  if (result) return std::nullopt;
  return std::move(result.error());
}

// True when every file still has the version it had before the analysis.
bool stamps_unchanged(const std::vector<catalog::FileStamp>& stamps) {
  return std::all_of(stamps.begin(), stamps.end(), [](const catalog::FileStamp& stamp) { return stamp.unchanged(); });
}

bool undecided(const PhotoStates& states, std::uint64_t id) {
  const auto found = states.states.find(id);
  return found != states.states.end() && found->second.decision == Decision::undecided;
}

// What a decision moved is told by the photos it marked, not by which ones left the list: a
// refusal lists the folder again, and that drops the photos gone from it.
std::vector<std::uint64_t> undecided_among(const PhotoStates& states, const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> open;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(open), [&](std::uint64_t id) { return undecided(states, id); });
  return open;
}

}  // namespace

EngineLoop::EngineLoop(EngineChannels channels, quillmar::RedrawNotifier notifier, CaptureRecordCollector collect)
    : channels_(std::move(channels)), notifier_(std::move(notifier)), engine_(std::move(collect)) {
  // The application object releases its command end when the window closes.
  engine_.closing = [this] { return channels_.commands.senders_gone(); };
}

bool EngineLoop::run_cycle() {
  auto received = channels_.commands.receive_until(std::chrono::steady_clock::now() + cycle_wait);
  if (received.status == quillmar::ReceiveStatus::closed) return false;
  if (received && !handle_command(std::move(*received.message))) return false;
  // Closing: the queued commands are answered, and no exact copies are moved after them.
  if (engine_.closing()) return true;
  if (!take_capture_answer()) return false;
  return take_copy_answer();
}

bool EngineLoop::publish(std::optional<std::string> notice, bool checking_copies,
                         std::vector<std::uint64_t> restored, std::optional<DecisionOutcome> decided) {
  EngineSnapshot snapshot = engine_.snapshot(std::move(notice), checking_copies, capture_times_final_);
  snapshot.restored = std::move(restored);
  snapshot.decided = std::move(decided);
  if (channels_.snapshots.send(std::move(snapshot))) return false;  // the user interface is gone
  (*notifier_)();
  return true;
}

bool EngineLoop::handle_command(EngineCommand command) {
  std::vector<std::uint64_t> restored;
  std::optional<DecisionOutcome> decided;
  const auto notice = std::visit(
      Overloaded{
          [&](OpenFolder& open) {
            auto opened = engine_.open_folder(open.path);
            if (!opened) return notice_of(std::move(opened));
            ++generation_;
            // A capture-time worker that is gone leaves this opening without final times.
            (void)channels_.capture_requests.send(CaptureTimeRequest{engine_.clone_photos(), generation_});
            copy_check_enabled_ = true;
            copies_requested_ = false;
            capture_times_final_ = false;
            copies_due_ = false;
            return std::optional<std::string>();
          },
          [&](FindExactCopies&) {
            copies_requested_ = true;
            return std::optional<std::string>();
          },
          [&](Decide& decide) {
            std::vector<std::uint64_t> completed = undecided_among(engine_.photo_states, decide.ids);
            auto failed = notice_of(engine_.decide(decide.ids, decide.reject));
            std::erase_if(completed, [&](std::uint64_t id) { return undecided(engine_.photo_states, id); });
            decided = DecisionOutcome{decide.ids.size(), std::move(completed)};
            return failed;
          },
          [&](Rotate& rotate) { return notice_of(engine_.rotate(rotate.id, rotate.right)); },
          [&](Undo&) {
            auto undone = notice_of(engine_.undo(&restored));
            copies_due_ = false;
            copy_check_enabled_ = false;
            return undone;
          },
      },
      command);
  if (check_wanted()) copies_due_ = true;
  if (!publish(notice, copies_running_ || copies_due_, std::move(restored), std::move(decided))) return false;
  ++revision_;
  return true;
}

bool EngineLoop::take_capture_answer() {
  auto received = channels_.capture_answers.try_receive();
  if (!received) return true;
  // An answer for an earlier folder opening is stale.
  if (received.message->generation != generation_) return true;
  engine_.apply_capture_times(std::move(received.message->records));
  capture_times_final_ = true;
  if (copy_check_enabled_ && copies_requested_) copies_due_ = true;
  return publish(std::nullopt, copies_running_ || copies_due_);
}

bool EngineLoop::take_copy_answer() {
  auto received = channels_.copy_answers.try_receive();
  if (!received) {
    if (check_wanted() && copies_due_ && !copies_running_) send_copy_request();
    return true;
  }
  if (!handle_copy_answer(std::move(*received.message))) return false;
  copies_running_ = false;
  if (check_wanted() && copies_due_) {
    copies_due_ = false;
    send_copy_request();
  }
  return true;
}

bool EngineLoop::handle_copy_answer(duplicates::ExactCopyAnswer answer) {
  // Made before the latest command, or while the check is off: discarded unseen.
  if (!copy_check_enabled_ || answer.revision != revision_) return true;
  const bool changed = !stamps_unchanged(answer.stamps);
  std::optional<std::string> notice = std::move(answer.error);
  if (!notice && !changed && !answer.copies.empty()) notice = notice_of(engine_.decide(answer.copies, true));
  if (!publish(std::move(notice), false)) return false;
  copies_due_ = false;
  return true;
}

void EngineLoop::send_copy_request() {
  auto refused = channels_.copy_requests.try_send(duplicates::ExactCopyRequest{engine_.clone_photos(), revision_});
  copies_running_ = !refused;
  copies_due_ = refused.has_value();  // tried again next cycle
}

void engine_worker_main(EngineChannels channels, quillmar::RedrawNotifier notifier, CaptureRecordCollector collect) {
  EngineLoop loop(std::move(channels), std::move(notifier), std::move(collect));
  while (loop.run_cycle()) {
  }
}

}  // namespace engine
