#include "layout/layout.h"

#include "looks/effects.h"
#include "looks/looks.h"
#include "preferences/preferences.h"
#include "voice/voice_output.h"

namespace brivana {

void Layout::onEvent(const protocol::EnterObsMode&) { state_.obsMode = true; }
void Layout::onEvent(const protocol::ExitObsMode&) { state_.obsMode = false; }
void Layout::onEvent(const protocol::ToggleInspector&) { state_.inspectorOpen = !state_.inspectorOpen; }
void Layout::onEvent(const protocol::ChangeViewMode& e) { state_.viewMode = e.viewMode; }
void Layout::onEvent(const protocol::ChangeTab& e) { state_.activeTab = e.tab; }
void Layout::showTab(InspectorTab tab, bool openInspector) {
  if (openInspector) state_.inspectorOpen = true;
  state_.activeTab = tab;
}
void Layout::onEvent(const protocol::ChangeWorkspaceMode& e) {
  // Leaving the talking-video workspace silences its voice audition.
  if (e.workspaceMode != WorkspaceMode::TalkingVideo) voiceOutput_.stopPreviewOf(kAuditionVoiceKey);
  state_.workspaceMode = e.workspaceMode;
}

void Layout::onEvent(const protocol::KeyDown& e) {
  if (e.key == "Escape") {
    state_.obsMode = false;
    if (preferences_.state().settingsOpen) preferences_.closeDrawer();
    return;
  }
  if ((e.key == "f" || e.key == "F") && !e.altKey && !e.ctrlKey && !e.metaKey &&
      state_.workspaceMode == WorkspaceMode::LiveCam && !e.inTextField) {
    runtime_.emit(protocol::PreventDefault{});
    state_.obsMode = !state_.obsMode;
    return;
  }
  if (e.altKey && !e.ctrlKey && !e.metaKey && e.key.size() == 1) {
    if (const auto* effect = looks::findEffectByDigit(e.key)) {
      runtime_.emit(protocol::PreventDefault{});
      looks_.selectEffect(*effect);
    }
  }
}

void Layout::fillView(protocol::ViewModel& v) const {
  v.workspaceMode = state_.workspaceMode;
  v.inspectorOpen = state_.inspectorOpen;
  v.activeTab = state_.activeTab;
  v.obsMode = state_.obsMode;
  v.viewMode = state_.viewMode;
  // Focus View always shows the live stage, whichever workspace is chosen.
  v.showsLiveCam = state_.obsMode || state_.workspaceMode == WorkspaceMode::LiveCam;
}

}  // namespace brivana
