// Keep and undo with cards through one reader slot: exFAT images put in turn on one loop device
// and mounted with mount.exfat-fuse at one place, where every card's folders and files bear the
// same device and inode numbers and no creation time, and a node is numbered anew each time the
// kernel reads it in again.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <vector>

#include "app/engine.h"
#include "tests/app/engine_fixture.h"
#include "tests/support/loop_device.h"
#include "tests/support/scoped_mount.h"

namespace engine_test {
namespace {

using engine::Engine;
using testing_support::have_command;
using testing_support::LoopDevice;
using testing_support::ScopedMount;

// Copies the whole of `from` onto `to` (an image file or the slot's device) in place; empty text
// on success.
std::string copy_bytes(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "cannot open " + from;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  std::string error = out < 0 ? "cannot open " + to : "";
  std::vector<char> buffer(1 << 16);
  while (error.empty()) {
    const ssize_t count = ::read(in, buffer.data(), buffer.size());
    if (count <= 0) {
      if (count < 0) error = "cannot read " + from;
      break;
    }
    if (::write(out, buffer.data(), static_cast<std::size_t>(count)) != count) error = "cannot write " + to;
  }
  if (out >= 0 && ::fsync(out) != 0 && error.empty()) error = "cannot flush " + to;
  if (out >= 0) ::close(out);
  ::close(in);
  return error;
}

// The reader slot: one loop device, a card being the bytes on it, mounted at "card".
struct Slot {
  TempFolder root;
  std::optional<LoopDevice> device;
  std::optional<ScopedMount> mount;

  std::string card() const { return root / "card"; }
  std::string shoot() const { return root / "card/DCIM/100CANON"; }

  // Empty text once an empty card is in, else why the test cannot run here.
  std::string insert_blank_card() {
    std::filesystem::create_directory(card());
    std::filesystem::resize_file(root.write("slot.img", ""), 4 << 20);
    auto attached = LoopDevice::attach(root / "slot.img");
    if (!attached) return attached.error();
    device.emplace(std::move(*attached));
    return format_and_mount();
  }
  std::string format_and_mount() {
    if (std::system(("mkfs.exfat '" + device->path() + "' >/dev/null").c_str()) != 0)
      return "mkfs.exfat " + device->path() + " failed";
    return mount_card();
  }
  std::string mount_card() {
    auto mounted = ScopedMount::exfat_fuse(device->path(), card());
    if (!mounted) return mounted.error();
    mount.emplace(std::move(*mounted));
    return {};
  }
  // Takes the card out, kept as the image `name`.
  std::string take_out(std::string_view name) {
    if (auto out = mount->unmount(); !out.empty()) return out;
    return copy_bytes(device->path(), root / name);
  }
  std::string put_in(std::string_view name) {
    if (auto in = copy_bytes(root / name, device->path()); !in.empty()) return in;
    return mount_card();
  }
};

// A camera's card: a RAW+JPEG pair and one JPEG, written in the same order on every card so that
// the reader numbers their nodes alike; `culled`: the pair is in its own keep/.
void shoot_card(const Slot& slot, std::string_view owner, bool culled) {
  std::filesystem::create_directories(slot.shoot());
  const std::string_view other_shot = owner == "a" ? "" : " of another shot";
  for (const char* name : {"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0002.JPG"})
    write_file(slot.shoot() + "/" + name, fmt::format("card {}'s {}{}", owner, name, other_shot));
  if (!culled) return;
  std::filesystem::create_directory(slot.shoot() + "/keep");
  for (const char* name : {"IMG_0001.CR2", "IMG_0001.JPG"})
    std::filesystem::rename(slot.shoot() + "/" + name, slot.shoot() + "/keep/" + name);
}

// A pair kept on card "a"; card "b" put in the same slot, of other shots (other bytes and sizes)
// under the same names, culled or not: its folder has the number that card "a"'s had, yet the
// undo moves none of its files and waits. With card "a" back, the undo brings the pair home.
TEST(ExfatCardUndo, AnotherCardInTheSameSlotIsNeverMoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a card image to a loop device needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse"})
    if (!have_command(tool)) GTEST_SKIP() << tool << " is not installed (exfatprogs, exfat-fuse)";

  for (const bool culled : {true, false}) {
    SCOPED_TRACE(culled ? "card b culled" : "card b not culled");
    Slot slot;
    if (auto skipped = slot.insert_blank_card(); !skipped.empty()) GTEST_SKIP() << skipped;
    shoot_card(slot, "a", false);
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(slot.shoot()));
    const std::string shoot = *engine.folder;
    ASSERT_TRUE(engine.decide({id_of(engine, "IMG_0001.CR2")}, false));
    const auto layout_a = layout(shoot);
    const platform::FileIdentity noted = engine.move_journal.back().photo_folders.at(shoot);
    ASSERT_FALSE(noted.birth) << "this exFAT mount keeps creation times";

    ASSERT_EQ(slot.take_out("a.img"), "");
    ASSERT_EQ(slot.format_and_mount(), "");
    shoot_card(slot, "b", culled);
    const auto folder_b = platform::file_identity(shoot);
    ASSERT_TRUE(folder_b);
    ASSERT_EQ(std::pair(folder_b->device, folder_b->inode), std::pair(noted.device, noted.inode))
        << "card b's folder is numbered apart from card a's: the case does not arise";
    const auto layout_b = layout(shoot);

    const auto waiting = engine.undo();
    ASSERT_FALSE(waiting) << "the undo took card b for card a";
    const std::string wrong = culled ? fmt::format("{}/keep/IMG_0001.JPG is not the file that was moved there", shoot)
                                     : fmt::format("{}/IMG_0001.JPG is not the file that was moved from there", shoot);
    EXPECT_EQ(waiting.error(), fmt::format("Cannot restore {0}/IMG_0001.JPG: another card or folder is at {0}: {1}. "
                                           "Retry Undo once the photos' own card or folder is back there.",
                                           shoot, wrong));
    EXPECT_EQ(layout(shoot), layout_b) << "card b changed";
    EXPECT_EQ(engine.history.size(), 1u);
    EXPECT_TRUE(engine.recovery_pending);

    ASSERT_EQ(slot.take_out("b.img"), "");
    ASSERT_EQ(slot.put_in("a.img"), "");
    EXPECT_EQ(layout(shoot), layout_a);
    const auto undone = engine.undo();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(layout(shoot), (std::map<std::string, std::string>{{"IMG_0001.CR2", "card a's IMG_0001.CR2"},
                                                                {"IMG_0001.JPG", "card a's IMG_0001.JPG"},
                                                                {"IMG_0002.JPG", "card a's IMG_0002.JPG"}}));
    EXPECT_TRUE(engine.history.empty());
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(slot.mount->unmount(), "");
  }
}

// Whether this system can put a card in the slot; empty text when it can.
std::string slot_unavailable() {
  if (::geteuid() != 0) return "attaching a card image to a loop device needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse"})
    if (!have_command(tool)) return std::string(tool) + " is not installed (exfatprogs, exfat-fuse)";
  return {};
}

// Makes the kernel forget the card's nodes, as memory pressure does in a long cull, until the mount
// has numbered `file` anew; empty text once it has.
std::string forget_nodes(const std::string& file) {
  const auto before = platform::file_identity(file);
  if (!before) return "cannot look at " + file;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    if (!drop.flush()) return "cannot drop the caches";
    drop.close();
    const auto now = platform::file_identity(file);
    if (!now) return "cannot look at " + file + " again";
    if (now->inode != before->inode) return {};
  }
  return "the mount kept the number of " + file;
}

// A camera's card of four files; card "b" holds other shots (other sizes) under the same names.
void write_photos(const Slot& slot, std::string_view owner) {
  std::filesystem::create_directories(slot.shoot());
  // Of lengths of their own, so that no two look alike by size.
  std::string padding;
  const std::string_view other_shot = owner == "a" ? "" : " of another shot";
  for (const char* name : {"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
    write_file(slot.shoot() + "/" + name, fmt::format("card {}'s {}{}{}", owner, name, other_shot, padding));
    padding += "+";
  }
}

// A keep after the mount has numbered every node anew moves at once: only where creation times
// are kept does a node number tell a file. A file replaced, names swapped, another card in the
// slot and a photo taken away are still caught: nothing moves, the notice names the file and the
// folder is listed again.
TEST(ExfatCardDecide, ANodeNumberedAnewIsStillTheFileListed) {
  if (auto skipped = slot_unavailable(); !skipped.empty()) GTEST_SKIP() << skipped;
  using Layout = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    void (*by_hand)(Slot&);
    const char* photo;    // the photo kept, by its first file
    std::string refusal;  // empty when the keep moves
  };
  const std::string again = "; it is listed again: decide again";
  const Case cases[] = {
      {"nothing changed", [](Slot&) {}, "IMG_0001.CR2", ""},
      {"a file replaced by another program",
       [](Slot& slot) { write_file(slot.shoot() + "/IMG_0002.JPG", "another program's IMG_0002.JPG"); },
       "IMG_0002.JPG", "IMG_0002.JPG changed since the folder was listed" + again},
      {"two names swapped by hand",
       [](Slot& slot) {
         const std::string shoot = slot.shoot();
         std::filesystem::rename(shoot + "/IMG_0002.JPG", shoot + "/swap");
         std::filesystem::rename(shoot + "/IMG_0003.JPG", shoot + "/IMG_0002.JPG");
         std::filesystem::rename(shoot + "/swap", shoot + "/IMG_0003.JPG");
       },
       "IMG_0002.JPG", "IMG_0002.JPG changed since the folder was listed" + again},
      {"another card in the slot",
       [](Slot& slot) {
         ASSERT_EQ(slot.take_out("a.img"), "");
         ASSERT_EQ(slot.format_and_mount(), "");
         write_photos(slot, "b");
       },
       "IMG_0001.CR2", "IMG_0001.CR2 changed since the folder was listed" + again},
      {"a photo taken away by another program",
       [](Slot& slot) { std::filesystem::rename(slot.shoot() + "/IMG_0002.JPG", slot.card() + "/IMG_0002.JPG"); },
       "IMG_0002.JPG", "IMG_0002.JPG has left the folder since it was listed" + again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Slot slot;
    if (auto skipped = slot.insert_blank_card(); !skipped.empty()) GTEST_SKIP() << skipped;
    write_photos(slot, "a");
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(slot.shoot()));
    photos_with_records(engine);
    const std::string shoot = *engine.folder;
    const std::uint64_t kept = id_of(engine, c.photo);
    c.by_hand(slot);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(forget_nodes(shoot + "/IMG_0001.JPG"), "");
    const Layout before = layout(shoot);

    const auto decided = engine.decide({kept}, false);
    if (c.refusal.empty()) {
      ASSERT_TRUE(decided) << decided.error();
      EXPECT_TRUE(std::filesystem::exists(shoot + "/keep/" + c.photo));
      EXPECT_EQ(engine.history.size(), 1u);
    } else {
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), c.refusal);
      EXPECT_EQ(layout(shoot), before) << "a file moved";
      EXPECT_TRUE(engine.history.empty());
      EXPECT_FALSE(engine.recovery_pending);
      std::vector<std::string> listed;
      for (const auto& photo : engine.photos)
        for (const auto& file : photo.files) listed.push_back(std::filesystem::path(file).filename());
      // By name: the list's order is the capture times', and a file written a second later sorts later.
      std::ranges::sort(listed);
      std::vector<std::string> there;
      for (const auto& [name, content] : before)
        if (content != "<dir>") there.push_back(name);
      EXPECT_EQ(listed, there) << "the folder is not listed as it is now";
    }
    EXPECT_EQ(slot.mount->unmount(), "");
  }
}

// A lone JPEG of a folder of four kept, then saved in an editor (a new file renamed onto its name
// in keep/): the folder still holds the other photos as the listing saw them, so it is the step's
// own and the edit comes back, also after the mount has numbered every node anew. With one of them
// away nothing tells the place: the undo waits, says what it found, and once the photo is back the
// retry brings the edit home.
TEST(ExfatCardUndo, AnEditedKeeperComesBackWhereTheOtherPhotosAreAsListed) {
  if (auto skipped = slot_unavailable(); !skipped.empty()) GTEST_SKIP() << skipped;
  for (const bool other_away : {false, true}) {
    SCOPED_TRACE(other_away ? "another photo away meanwhile" : "the other photos as listed");
    Slot slot;
    if (auto skipped = slot.insert_blank_card(); !skipped.empty()) GTEST_SKIP() << skipped;
    std::filesystem::create_directories(slot.shoot());
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"})
      write_file(slot.shoot() + "/" + name, name);
    Engine engine = make_engine();
    ASSERT_TRUE(engine.open_folder(slot.shoot()));
    photos_with_records(engine);
    const std::string shoot = *engine.folder;
    const std::uint64_t kept = id_of(engine, "IMG_0001.JPG");
    ASSERT_TRUE(engine.decide({kept}, false));
    write_file(shoot + "/keep/IMG_0001.JPG.editing", "IMG_0001.JPG as the editor saved it");
    std::filesystem::rename(shoot + "/keep/IMG_0001.JPG.editing", shoot + "/keep/IMG_0001.JPG");
    if (other_away) std::filesystem::rename(shoot + "/IMG_0003.JPG", slot.card() + "/IMG_0003.JPG");
    ASSERT_EQ(forget_nodes(shoot + "/IMG_0002.JPG"), "");

    if (other_away) {
      const auto waiting = engine.undo();
      ASSERT_FALSE(waiting) << "the undo took a folder that nothing tells for the step's own";
      const std::string found = fmt::format("nothing at {0} tells that it is the photos' own folder: "
                                            "{0}/keep/IMG_0001.JPG is not the file that was moved there, and the "
                                            "other photos listed there are not as they were. Retry Undo once they are.",
                                            shoot);
      EXPECT_EQ(waiting.error(), fmt::format("Cannot restore {}/IMG_0001.JPG: {}", shoot, found));
      EXPECT_EQ(engine.decide({id_of(engine, "IMG_0002.JPG")}, false).error(),
                "Use Undo to finish recovering the previous operation first. N" + found.substr(1));
      EXPECT_TRUE(std::filesystem::exists(shoot + "/keep/IMG_0001.JPG"));
      std::filesystem::rename(slot.card() + "/IMG_0003.JPG", shoot + "/IMG_0003.JPG");
    }
    const auto undone = engine.undo();
    ASSERT_TRUE(undone) << undone.error();
    const std::map<std::string, std::string> undone_layout = {{"IMG_0001.JPG", "IMG_0001.JPG as the editor saved it"},
                                                              {"IMG_0002.JPG", "IMG_0002.JPG"},
                                                              {"IMG_0003.JPG", "IMG_0003.JPG"},
                                                              {"IMG_0004.JPG", "IMG_0004.JPG"}};
    EXPECT_EQ(layout(shoot), undone_layout);
    EXPECT_TRUE(engine.history.empty());
    EXPECT_FALSE(engine.recovery_pending);
    EXPECT_EQ(id_of(engine, "IMG_0001.JPG"), kept);
    EXPECT_EQ(slot.mount->unmount(), "");
  }
}

}  // namespace
}  // namespace engine_test
