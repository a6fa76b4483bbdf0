// The shortcut editor under the windowless host: key capture, conflicts, the dialog's buttons and
// the saves behind them.
#include "tests/ui/app_fixture.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "tests/support/modifiers.h"
#include "ui/shortcut_editor.h"
#include "ui/shortcuts.h"

namespace app_test {
namespace {

using settings::Shortcut;
using toolkit::Key;
using toolkit::Modifiers;
using testing_support::mods;

const Modifiers plain = mods(false, false, false);

toolkit::KeyEvent key_event(Key key, bool pressed, Modifiers modifiers = plain, bool repeat = false) {
  toolkit::KeyEvent event;
  event.key = key;
  event.pressed = pressed;
  event.repeat = repeat;
  event.modifiers = modifiers;
  return event;
}

// The modifier change goes first, and both key events carry the same modifiers. Nothing lifts the
// modifiers at the end, so a later tap with the default argument is what announces the plain state
// again.
std::vector<toolkit::Event> tap(Key key, Modifiers modifiers = plain) {
  return {toolkit::ModifiersChanged{modifiers}, key_event(key, true, modifiers), key_event(key, false, modifiers)};
}

// Matches the parent's name exactly but the window's own name by a part, because ImGui builds a
// child's name from its parent's name, its own label and a hexadecimal id. ImGui keeps windows
// that are no longer submitted in this list, hence the Active test. The result is null when
// nothing matches.
ImGuiWindow* window_named(std::string_view name_part, std::string_view parent) {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (!window->Active) continue;
    if (!window->ParentWindow || std::string_view(window->ParentWindow->Name) != parent) continue;
    if (std::string_view(window->Name).find(name_part) != std::string_view::npos) return window;
  }
  return nullptr;
}

// Drives the editor of a whole App with synthetic events and reads the outcome from the App's
// state and its settings file. The button positions below are worked out from ImGui's window
// geometry and repeat the dialog's layout, so a change to that layout has to be followed here.
class ShortcutEditor : public AppFixture {
 protected:

  void SetUp() override {
    app.editor_open = true;
    // An auto-sized dialog lays itself out over its first frames.
    harness.frame();
    harness.frame();
  }

  // One call is one frame, so events passed together reach the editor in the same frame.
  void frame(std::vector<toolkit::Event> events = {}) { harness.frame({std::move(events), {}}); }

  // Capture starts with the frame after the click; the click itself is not what is under test.
  void capture(shortcuts::Action action) {
    // With the old message cleared as well, a message found later comes from the keys the test
    // sends, unless the test sets one itself.
    app.capturing = action;
    app.editor_message.reset();
  }

  // Reads the file anew on each call, so a comparison with it checks what was written and not what
  // is in memory.
  settings::Settings saved() const { return settings::Settings::load(app.settings_path); }

  // Clicks where `place` says once the dialog shows the current state (a prompt or a message
  // line moves the list down, and the auto-sized dialog takes a frame to grow and re-centre).
  void click(const std::function<ImVec2()>& place) {
    frame();
    frame();
    // The place is worked out after the two settling frames, which is why the caller passes a
    // function and not a point.
    const ImVec2 at = place();
    // Move, press and release take a frame each: an ImGui button has to be hovered before the
    // press, and by default it fires on the release over the same item.
    frame({toolkit::PointerMoved{at}});
    frame({toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, true, plain}});
    frame({toolkit::PointerButtonEvent{at, toolkit::PointerButton::primary, false, plain}});
  }

  // The cells of an action's row in the scrolling list: rows of single-line names are 25 points
  // tall, 7 apart; the remove button ends at the list's right edge, 20 points after the binding.
  ImGuiWindow* list() const {
    ImGuiWindow* found = window_named("/list_", "shortcut-editor##dialog");
    EXPECT_TRUE(found) << "the dialog's list is not drawn";
    return found;
  }
  float row_centre_y(shortcuts::Action action) const {
    ImGuiWindow* area = list();
    // The action's number is its row index, so the rows must stay in the order of the enum. A row
    // starts every 25 + 7 = 32 points and its centre is 12.5 below its top: action 2 lies 76.5
    // points below the unscrolled top of the list.
    return area->Pos.y - area->Scroll.y + static_cast<float>(action) * 32.0f + 12.5f;
  }
  // The same sum by which ImGui sizes a button: the label's width and the frame padding on both
  // sides.
  float remove_width() const { return ImGui::CalcTextSize("\u00d7").x + ImGui::GetStyle().FramePadding.x * 2.0f; }
  ImVec2 remove_button(shortcuts::Action action) const {
    return ImVec2(list()->WorkRect.Max.x - remove_width() * 0.5f, row_centre_y(action));
  }
  ImVec2 binding_button(shortcuts::Action action) const {
    // From the right edge, back over the remove button and the gap of 20, then 70 more to the
    // middle of the binding button. The self-test case below checks this point to half a point.
    return ImVec2(list()->WorkRect.Max.x - remove_width() - 20.0f - 70.0f, row_centre_y(action));
  }
  ImVec2 done_button() const {
    ImGuiWindow* dialog = ImGui::FindWindowByName("shortcut-editor##dialog");
    EXPECT_TRUE(dialog);
    const float width = ImGui::CalcTextSize("Done").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    // The button is taken to end 430 points from the start of the dialog's content, so half its
    // width back from there is its centre.
    return ImVec2(dialog->DC.CursorStartPos.x + 430.0f - width * 0.5f,
                  dialog->DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f);
  }
  ImVec2 restore_button() const {
    ImGuiWindow* area = list();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The button's top is the list's bottom edge plus two item spacings with one point between
    // them. The x below needs only to fall inside the button, so it is not derived from the label.
    const float top = area->Pos.y + area->Size.y + style.ItemSpacing.y + 1.0f + style.ItemSpacing.y;
    return ImVec2(area->Pos.x + 40.0f, top + ImGui::GetFrameHeight() * 0.5f);
  }
};

// Down is taken by a default and not by a stored entry, so the conflict check has to look at the
// bindings in force and not just at the map.
TEST_F(ShortcutEditor, AConflictKeepsTheCaptureThenAFreeKeyIsStoredAndSaved) {
  capture(shortcuts::keep);
  frame(tap(Key::down));
  EXPECT_EQ(app.editor_message, "Down is already used for Reject photo.");
  EXPECT_TRUE(app.settings.shortcuts.empty());
  EXPECT_EQ(app.capturing, shortcuts::keep) << "the capture goes on";

  frame(tap(Key::space));
  EXPECT_EQ(app.capturing, shortcuts::no_action);
  EXPECT_FALSE(app.editor_message);
  // The whole map is compared: storing one binding must not write the defaults of other actions
  // into the settings.
  const settings::ShortcutMap expected{{"keep", Shortcut{"Space", false, false, false}}};
  EXPECT_EQ(app.settings.shortcuts, expected);
  EXPECT_EQ(saved().shortcuts, expected) << "written to the settings file at once";
  // A stored entry replaces the action's default and does not add to it, so Up no longer keeps.
  EXPECT_EQ(shortcuts::action_for_key(app.settings, Key::up, plain), shortcuts::no_action);
  EXPECT_EQ(shortcuts::action_for_key(app.settings, Key::space, plain), shortcuts::keep);
  EXPECT_TRUE(app.editor_open);
}

TEST_F(ShortcutEditor, CapturedCombinationsAreStoredOrRefused) {
  struct Case {
    shortcuts::Action action;
    Key key;
    Modifiers modifiers;
    std::optional<Shortcut> stored;  // else refused with the message
    std::string message;
  };
  // A conflict needs the same key and the same modifiers: Z with Ctrl belongs to Undo, while Z
  // with Alt is free. An action never conflicts with itself, so Reject may store the Down it
  // already has by default.
  const Case cases[] = {
      {shortcuts::reject, Key::down, plain, Shortcut{"Down", false, false, false}, ""},  // its own default
      {shortcuts::zoom, Key::z, mods(true, false, false), std::nullopt, "Ctrl+Z is already used for Undo."},
      {shortcuts::zoom, Key::z, mods(false, false, true), Shortcut{"Z", false, false, true}, ""},
      {shortcuts::rotate_right, Key::r, mods(false, true, false), std::nullopt, "Shift+R is already used for Rotate left."},
      {shortcuts::down, Key::f5, mods(true, true, true), Shortcut{"F5", true, true, true}, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(shortcuts::action_info(test.action).id));
    // Each case starts from the defaults. Without this, the Alt+Z stored by the third case would
    // still be there when the fourth expects an empty map after its refusal.
    app.settings.shortcuts.clear();
    capture(test.action);
    frame(tap(test.key, test.modifiers));
    const std::string id(shortcuts::action_info(test.action).id);
    if (test.stored) {
      // A missing id gives an empty Shortcut here, so a binding that was not stored shows up as a
      // failed comparison and not as an exception.
      EXPECT_EQ(app.settings.shortcuts[id], *test.stored);
      EXPECT_EQ(saved().shortcuts[id], *test.stored);
      EXPECT_EQ(app.capturing, shortcuts::no_action);
      EXPECT_FALSE(app.editor_message);
    } else {
      EXPECT_TRUE(app.settings.shortcuts.empty());
      EXPECT_EQ(app.editor_message, test.message);
      EXPECT_EQ(app.capturing, test.action);
    }
  }
}

TEST_F(ShortcutEditor, EscapeCancelsACaptureAndOnlyASecondEscapeCloses) {
  capture(shortcuts::collapse);
  // Stands for an earlier refused key, so that the cancel has a message to clear.
  app.editor_message = "Down is already used for Reject photo.";
  // Ctrl is held to show that Escape cancels with modifiers too and is not taken as the
  // combination Ctrl+Escape.
  frame(tap(Key::escape, mods(true, false, false)));
  EXPECT_TRUE(app.editor_open) << "the cancelling Escape is swallowed";
  EXPECT_EQ(app.capturing, shortcuts::no_action);
  EXPECT_FALSE(app.editor_message);
  EXPECT_TRUE(app.settings.shortcuts.empty()) << "Escape is never stored";
  EXPECT_EQ(shortcuts::binding_for(app.settings, shortcuts::collapse).key, "Escape");

  frame(tap(Key::escape));
  EXPECT_FALSE(app.editor_open);
  // A save would have created the file, so its absence shows that neither the cancel nor the close
  // wrote anything.
  EXPECT_FALSE(std::filesystem::exists(app.settings_path)) << "nothing changed, nothing written";
}

TEST_F(ShortcutEditor, WhileCapturingOnlyTheFirstPressCountsAndNoKeyEventSurvives) {
  capture(shortcuts::keep);
  // The repeated X is passed over, the Space press decides, and the Enter press in the same frame
  // comes too late to replace it.
  std::vector<toolkit::Event> events{key_event(Key::x, true, plain, true),  // a repeat is not a decision
                                     key_event(Key::space, true), key_event(Key::enter, true),
                                     key_event(Key::space, false), key_event(Key::enter, false)};
  frame(events);
  EXPECT_EQ(app.settings.shortcuts, (settings::ShortcutMap{{"keep", Shortcut{"Space", false, false, false}}}));
  // These are the frame's events as the editor left them, which is what widgets drawn after it
  // would read.
  for (const toolkit::Event& event : harness.context().input().events)
    EXPECT_FALSE(std::holds_alternative<toolkit::KeyEvent>(event)) << "key events reach later widgets";

  // Not capturing: the editor leaves the keys alone (and the gallery runs no action while it is open).
  frame(tap(Key::up));
  std::size_t keys = 0;
  // Adds one for each key event. The tap's press and release make two, and its ModifiersChanged
  // does not count.
  for (const toolkit::Event& event : harness.context().input().events) keys += std::holds_alternative<toolkit::KeyEvent>(event);
  EXPECT_EQ(keys, 2u);
}

TEST_F(ShortcutEditor, ModifierKeysAloneAreSkipped) {
  // As the window reports Ctrl+Alt+Z: each modifier key first, then the key with the modifiers held.
  const Modifiers ctrl = mods(true, false, false);
  const Modifiers ctrl_alt = mods(true, false, true);
  capture(shortcuts::zoom);
  // A modifier's own press still carries the modifiers from before it, and the change follows as a
  // separate event. The capture has to outlast both modifier presses to see Z with Ctrl and Alt
  // held.
  frame({key_event(Key::control_left, true, plain), toolkit::ModifiersChanged{ctrl}, key_event(Key::alt_right, true, ctrl),
         toolkit::ModifiersChanged{ctrl_alt}, key_event(Key::z, true, ctrl_alt)});
  EXPECT_EQ(app.settings.shortcuts.at("zoom"), (Shortcut{"Z", true, false, true}));

  capture(shortcuts::keep);
  frame({key_event(Key::shift_left, true, plain), key_event(Key::b, true)});
  EXPECT_EQ(app.settings.shortcuts.at("keep").key, "B");
}

TEST_F(ShortcutEditor, AFailedSaveRestoresTheBindingsAndSaysWhy) {
  // A plain file stands where the settings path needs a folder, so the save fails whatever the
  // user's permissions are.
  const std::string blocker = data.write("blocker", "a file, not a folder");
  app.settings_path = blocker + "/settings.json";
  // An entry from before makes the map non-empty, so a rollback that merely cleared it would be
  // noticed.
  app.settings.shortcuts["undo"] = Shortcut{"U", true, false, false};
  const settings::ShortcutMap before = app.settings.shortcuts;

  capture(shortcuts::keep);
  frame(tap(Key::space));
  EXPECT_EQ(app.settings.shortcuts, before);
  ASSERT_TRUE(app.editor_message);
  EXPECT_EQ(*app.editor_message, "Could not save shortcuts: " + app.settings_path + ": Not a directory (os error 20)");
  EXPECT_TRUE(app.editor_open);

  // Without this the message from the failed capture would satisfy the checks after the restore.
  app.editor_message.reset();
  click([&] { return restore_button(); });
  EXPECT_EQ(app.settings.shortcuts, before) << "the restore is undone in memory too";
  ASSERT_TRUE(app.editor_message);
  EXPECT_TRUE(app.editor_message->starts_with("Could not save shortcuts: "));
}

TEST_F(ShortcutEditor, RemoveUnassignsOneActionAndRestoreBringsBackTheDefaults) {
  capture(shortcuts::zoom);
  app.editor_message = "Ctrl+Z is already used for Undo.";
  click([&] { return remove_button(shortcuts::keep); });
  // Removing stores an empty Shortcut and does not erase the entry, since an absent entry means
  // the default and would bring Up back.
  EXPECT_EQ(app.settings.shortcuts, (settings::ShortcutMap{{"keep", Shortcut{}}}));
  EXPECT_EQ(saved().shortcuts, app.settings.shortcuts);
  EXPECT_EQ(app.capturing, shortcuts::no_action);
  EXPECT_FALSE(app.editor_message);
  EXPECT_EQ(shortcuts::binding_for(app.settings, shortcuts::reject).key, "ArrowDown") << "reject is untouched";
  EXPECT_EQ(shortcuts::action_for_key(app.settings, Key::up, plain), shortcuts::no_action);

  click([&] { return remove_button(shortcuts::down); });
  // The entry is written without asking whether there is a default to suppress.
  EXPECT_EQ(app.settings.shortcuts.count("down"), 1u) << "an action without a default still gets its entry";

  click([&] { return restore_button(); });
  // Restoring empties the map, and with no entries the defaults apply again, as the look-up of Up
  // shows.
  EXPECT_TRUE(app.settings.shortcuts.empty());
  EXPECT_TRUE(saved().shortcuts.empty());
  EXPECT_EQ(shortcuts::action_for_key(app.settings, Key::up, plain), shortcuts::keep);
}

TEST_F(ShortcutEditor, ABindingButtonStartsTheCaptureOnTheNextFrame) {
  app.editor_message = "Unknown key";
  click([&] { return binding_button(shortcuts::reject); });
  EXPECT_EQ(app.capturing, shortcuts::reject);
  EXPECT_FALSE(app.editor_message);
  click([&] { return binding_button(shortcuts::next); });
  EXPECT_EQ(app.capturing, shortcuts::next) << "another button moves the capture";
  frame(tap(Key::n));
  EXPECT_EQ(app.settings.shortcuts.at("next").key, "N");
}

TEST_F(ShortcutEditor, DoneClosesAndClearsCaptureAndMessageAndTheSwapIsNotSaved) {
  capture(shortcuts::zoom);
  // Ctrl+Z belongs to Undo, so the refusal leaves both a running capture and a message for Done to
  // clear.
  frame(tap(Key::z, mods(true, false, false)));
  ASSERT_TRUE(app.editor_message);
  app.settings.swapped = true;
  click([&] { return done_button(); });
  EXPECT_FALSE(app.editor_open);
  EXPECT_EQ(app.capturing, shortcuts::no_action);
  EXPECT_FALSE(app.editor_message);

  // Opening the editor again must not bring back the old prompt or message.
  app.editor_open = true;
  frame();
  EXPECT_EQ(app.capturing, shortcuts::no_action);
  EXPECT_FALSE(app.editor_message);
  EXPECT_FALSE(std::filesystem::exists(app.settings_path)) << "the swap waits for the next save";
}

TEST_F(ShortcutEditor, ASelfTestLearnsWhereKeepsBindingButtonIs) {
  EXPECT_FALSE(app.self_test);
  // For this one frame only, so that no script of the self-test runs against this App.
  start_self_test(app, data.path());
  frame();
  // The frame just drawn fills in this point, and it does so only while a self-test is attached.
  ASSERT_TRUE(app.self_test && app.self_test->keep_binding_centre);
  const ImVec2 centre = *app.self_test->keep_binding_centre;
  app.self_test.reset();
  const ImVec2 expected = binding_button(shortcuts::keep);
  EXPECT_NEAR(centre.x, expected.x, 0.5f);
  EXPECT_NEAR(centre.y, expected.y, 0.5f);
}

}  // namespace
}  // namespace app_test

namespace app_test {
namespace {

// Whether some text of the frame uses this glyph: its top-left texture corner is one of a vertex.
bool glyph_drawn(const ImFontGlyph& glyph) {
  // ImGui copies a glyph's texture corner unchanged into the top-left vertex of its quad, so
  // comparing floats exactly is right here. Text that is clipped away leaves no vertices and
  // counts as not drawn.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int list = 0; list < data->CmdListsCount; ++list)
    for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer)
      if (vertex.uv.x == glyph.U0 && vertex.uv.y == glyph.V0) return true;
  return false;
}

TEST_F(ShortcutEditor, TheMouseHeadingIsStrongText) {
  // The heading sits below the list of actions: scroll to the end.
  ImGui::SetScrollY(list(), FLT_MAX);
  // ImGui applies a requested scroll when the window next begins and limits it to the furthest
  // position, so the heading is not in view until further frames are drawn.
  frame();
  frame();
  const toolkit::Fonts& fonts = harness.context().fonts();
  ASSERT_TRUE(fonts.strong);
  // If both names stood for one font, ordinary text would pass the glyph check below.
  ASSERT_NE(fonts.strong, fonts.proportional);
  // "Mouse" is the editor's one strong text; its M comes from the bold face.
  EXPECT_TRUE(glyph_drawn(*fonts.strong->FindGlyph('M')));
  // Action names such as "Reject photo" contain an R, so a strong R would mean that the bold face
  // had spread beyond the heading.
  EXPECT_FALSE(glyph_drawn(*fonts.strong->FindGlyph('R'))) << "only the heading is strong";
}

}  // namespace
}  // namespace app_test
