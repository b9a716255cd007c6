import { useState, useSyncExternalStore } from 'react';
import { Minimize2 } from 'lucide-react';
import type { CoreHost } from '../core/coreHost';
import { ControlDock } from './ControlDock';
import { Inspector } from './Inspector';
import { SettingsDrawer } from './SettingsDrawer';
import { StageView } from './StageView';
import { TalkingVideoPlaceholder } from './TalkingVideoPlaceholder';
import { ToastStack } from './ToastStack';
import { TopBar } from './TopBar';

// The studio's root view: renders the core's view model and sends the user's intents.
export function StudioApp({ host }: { host: CoreHost }) {
  const view = useSyncExternalStore(host.subscribe, host.getViewModel);
  const { labels, obsMode } = view;
  const liveCam = view.showsLiveCam;
  // The toasts keep clear of the bars under the stage while those are shown.
  const [stageBars, setStageBars] = useState<HTMLDivElement | null>(null);

  return (
    <div
      className={`studio-shell${obsMode ? ' obs-mode' : ''}`}
      data-studio-app=""
      data-settings-loaded={view.settingsLoaded}
    >
      {!obsMode && (
        <TopBar
          workspaceMode={view.workspaceMode}
          statusPill={labels.statusPill}
          fpsText={labels.fpsText}
          latencyText={labels.latencyText}
          resolution={view.telemetry.resolution}
          inspectorOpen={view.inspectorOpen}
          onChangeWorkspaceMode={(workspaceMode) => host.dispatch({ type: 'changeWorkspaceMode', workspaceMode })}
          onToggleInspector={() => host.dispatch({ type: 'toggleInspector' })}
          onOpenSettings={() => host.dispatch({ type: 'openSettings' })}
          onEnterObsMode={() => host.dispatch({ type: 'enterObsMode' })}
        />
      )}

      {liveCam ? (
        <main className="studio-body live-cam-body">
          <section className="stage-column" aria-label="Live Video Stage">
            <StageView
              rawStream={view.rawStream}
              aiStream={view.aiStream}
              isLive={view.isLive}
              isConnecting={view.isConnecting}
              isRecording={view.isRecording}
              recordClock={labels.recordClock}
              mirror={view.mirror}
              viewMode={view.viewMode}
              showRawView={view.showRawView}
              obsMode={obsMode}
              stageTag={labels.stageTag}
              startButton={labels.startButton}
              onStartLive={() => host.dispatch({ type: 'startLive' })}
            />
            {!obsMode && (
              <div className="stage-bottom-stack" ref={setStageBars}>
                {/* The voice stage bar, the quick effects bar and the background switcher go here, in that order. */}
                <ControlDock
                  isLive={view.isLive}
                  isConnecting={view.isConnecting}
                  isRecording={view.isRecording}
                  isRelockingPose={view.isRelockingPose}
                  micEnabled={view.micEnabled}
                  camEnabled={view.camEnabled}
                  mirror={view.mirror}
                  viewMode={view.viewMode}
                  liveButton={labels.liveButton}
                  controls={view.controls}
                  onToggleLive={() => host.dispatch({ type: 'toggleLive' })}
                  onRelockPose={() => host.dispatch({ type: 'relockPose' })}
                  onToggleMic={() => host.dispatch({ type: 'toggleMic' })}
                  onToggleCam={() => host.dispatch({ type: 'toggleCam' })}
                  onToggleMirror={() => host.dispatch({ type: 'toggleMirror' })}
                  onSnapshot={() => host.dispatch({ type: 'takeSnapshot' })}
                  onToggleRecord={() => host.dispatch({ type: 'toggleRecord' })}
                  onChangeViewMode={(viewMode) => host.dispatch({ type: 'changeViewMode', viewMode })}
                  onEnterObsMode={() => host.dispatch({ type: 'enterObsMode' })}
                />
              </div>
            )}
          </section>
          {!obsMode && (
            <div className={`inspector-column${view.inspectorOpen ? ' open' : ''}`}>
              {view.inspectorOpen && (
                <Inspector
                  activeTab={view.activeTab}
                  engineMode={view.engineMode}
                  hasDecartKey={view.hasDecartKey}
                  onSelectTab={(tab) => host.dispatch({ type: 'changeTab', tab })}
                  onChangeEngineMode={(engineMode) => host.dispatch({ type: 'changeEngineMode', engineMode })}
                />
              )}
            </div>
          )}
        </main>
      ) : (
        <main className="studio-body talking-video-body">
          <TalkingVideoPlaceholder />
        </main>
      )}

      {obsMode && (
        <button type="button" className="btn btn-sm obs-exit" onClick={() => host.dispatch({ type: 'exitObsMode' })}>
          <Minimize2 size={15} aria-hidden="true" />
          <span>Exit Focus View (Esc)</span>
        </button>
      )}

      <SettingsDrawer
        key={view.settingsDrawer.generation}
        open={view.settingsOpen}
        settings={view.settings}
        drawer={view.settingsDrawer}
        onClose={() => host.dispatch({ type: 'closeSettings' })}
        onSave={(settings) => {
          host.dispatch({ type: 'settingsSaved', settings });
          host.dispatch({ type: 'closeSettings' });
        }}
        onCheckConnection={() => host.dispatch({ type: 'checkConnection' })}
        account={view.account}
        onSignIn={(request) => host.dispatch({ type: 'signIn', ...request })}
        onSignOut={() => host.dispatch({ type: 'signOut' })}
      />
      <ToastStack toasts={view.toasts} clearOf={stageBars} />
    </div>
  );
}
