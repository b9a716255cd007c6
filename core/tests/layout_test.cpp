// The layout: the keyboard rules, tabs, workspace, inspector and Focus View.
#include <gtest/gtest.h>

#include "live_studio.h"

namespace brivana {
namespace {

using protocol::MediaStreamInfo;
using testing::FakeShell;
using testing::LiveStudio;

// ---- keyboard ----

TEST(Keyboard, FTogglesFocusViewOnlyOutsideTextFieldsWithoutModifiersInLiveCam) {
  struct Case {
    const char* name;
    protocol::KeyDown key;
    bool talkingVideo;
    bool toggles;
  } cases[] = {
      {"f", {"f", false, false, false, false}, false, true},
      {"F", {"F", false, false, false, false}, false, true},
      {"typing", {"f", false, false, false, true}, false, false},
      {"ctrl", {"f", false, true, false, false}, false, false},
      {"alt", {"f", true, false, false, false}, false, false},
      {"meta", {"F", false, false, true, false}, false, false},
      {"talking video", {"f", false, false, false, false}, true, false},
      {"g", {"g", false, false, false, false}, false, false},
  };
  for (const auto& c : cases) {
    FakeShell s;
    s.start();
    if (c.talkingVideo) s.send(protocol::ChangeWorkspaceMode{WorkspaceMode::TalkingVideo});
    const size_t mark = s.log.size();
    s.send(c.key);
    EXPECT_EQ(s.app.layout().state().obsMode, c.toggles) << c.name;
    EXPECT_EQ(s.all<protocol::PreventDefault>(mark).size(), c.toggles ? 1u : 0u) << c.name;
    if (c.toggles) {
      s.send(c.key);
      EXPECT_FALSE(s.app.layout().state().obsMode) << c.name << " toggles back";
    }
  }
}

TEST(Keyboard, EscapeClosesFocusViewAndTheDrawerTogether) {
  FakeShell s;
  s.start();
  s.send(protocol::EnterObsMode{});
  s.send(protocol::OpenSettings{});
  const int generation = s.app.preferences().state().settingsDrawerGeneration;
  const size_t mark = s.log.size();
  s.send(protocol::KeyDown{"Escape", false, false, false, true});
  EXPECT_FALSE(s.app.layout().state().obsMode);
  EXPECT_FALSE(s.app.preferences().state().settingsOpen);
  EXPECT_GT(s.app.preferences().state().settingsDrawerGeneration, generation);
  EXPECT_TRUE(s.all<protocol::PreventDefault>(mark).empty()) << "Escape keeps its default";
}

TEST(Keyboard, AltDigitSelectsTheEffectAndTellsTheDemoRenderer) {
  LiveStudio s;
  size_t mark = s.log.size();
  s.send(protocol::KeyDown{"1", true, false, false, true});
  EXPECT_EQ(s.typesSince(mark).front(), "preventDefault") << "even while typing in a field";
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-cyberpunk");
  EXPECT_EQ(s.toastTexts().back(), "Effect selected: Cyberpunk");
  auto update = *s.last<protocol::DemoUpdate>();
  EXPECT_EQ(update.paint.cameraFilter, "contrast(1.25) saturate(1.45) hue-rotate(-16deg)");
  EXPECT_EQ(update.paint.subtitle.size() > 0, true);
  mark = s.log.size();
  s.send(protocol::KeyDown{"8", true, false, false, false});
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-cyberpunk") << "7, 8 and 9 select nothing";
  EXPECT_TRUE(s.all<protocol::PreventDefault>(mark).empty()) << "and keep their default";
  s.send(protocol::KeyDown{"2", true, true, false, false});
  EXPECT_EQ(s.app.looks().state().selectedEffectId, "fx-cyberpunk") << "not with Ctrl";
}

TEST(Layout, IntentsSwitchTabsWorkspaceAndInspector) {
  testing::FakeShell s;
  s.start();
  s.send(protocol::ChangeTab{InspectorTab::Room});
  EXPECT_EQ(s.app.viewModel()["activeTab"], "room");
  s.send(protocol::ToggleInspector{});
  EXPECT_FALSE(s.app.layout().state().inspectorOpen);
  s.send(protocol::ChangeWorkspaceMode{WorkspaceMode::TalkingVideo});
  EXPECT_FALSE(s.app.viewModel()["showsLiveCam"]);
  s.send(protocol::EnterObsMode{});
  EXPECT_EQ(s.app.viewModel()["workspaceMode"], "talking-video");
  EXPECT_TRUE(s.app.viewModel()["showsLiveCam"]) << "Focus View shows the live stage";
  s.send(protocol::KeyDown{"Escape", false, false, false, false});
  EXPECT_FALSE(s.app.layout().state().obsMode);
  EXPECT_EQ(s.app.viewModel()["workspaceMode"], "talking-video") << "leaving Focus View returns";
}

}  // namespace
}  // namespace brivana
