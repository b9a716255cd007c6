#pragma once
// The studio's layout: the workspace, Focus View, the inspector and its tab, which stream the
// stage shows, and the keyboard shortcuts.
#include "protocol/generated/layout.h"
#include "protocol/generated/view_model.h"
#include "runtime/runtime.h"

namespace brivana {

class Looks;
class Preferences;
class VoiceOutput;

using protocol::InspectorTab;
using protocol::ViewMode;
using protocol::WorkspaceMode;

struct LayoutState {
  WorkspaceMode workspaceMode = WorkspaceMode::LiveCam;
  bool inspectorOpen = true;
  InspectorTab activeTab = InspectorTab::Avatar;
  bool obsMode = false;  // Focus View
  ViewMode viewMode = ViewMode::Ai;
};

class Layout {
 public:
  Layout(Runtime& runtime, Looks& looks, Preferences& preferences, VoiceOutput& voiceOutput)
      : runtime_(runtime), looks_(looks), preferences_(preferences), voiceOutput_(voiceOutput) {}
  const LayoutState& state() const { return state_; }

  void onEvent(const protocol::EnterObsMode& e);
  void onEvent(const protocol::ExitObsMode& e);
  void onEvent(const protocol::ToggleInspector& e);
  void onEvent(const protocol::ChangeViewMode& e);
  void onEvent(const protocol::ChangeTab& e);
  void onEvent(const protocol::ChangeWorkspaceMode& e);
  void onEvent(const protocol::KeyDown& e);

  // Switches the inspector to the tab, opening it first when asked to.
  void showTab(InspectorTab tab, bool openInspector);

  void fillView(protocol::ViewModel& view) const;

 private:
  Runtime& runtime_;
  Looks& looks_;
  Preferences& preferences_;
  VoiceOutput& voiceOutput_;
  LayoutState state_;
};

}  // namespace brivana
