import { useState } from 'react';
import { Minimize2 } from 'lucide-react';
import type { CoreHost } from '../core/coreHost';
import { StudioInspector } from './inspector/Inspector';
import { StudioSettingsDrawer } from './settings/SettingsDrawer';
import { StudioControlDock } from './stage/ControlDock';
import { useGlassOverStage } from './stage/glassOverStage';
import { StudioQuickEffects } from './stage/QuickEffectsBar';
import { StudioStage } from './stage/StageView';
import { StudioVoiceStageBar } from './stage/VoiceStageBar';
import { StudioProvider, useDispatch, useStudio } from './studioContext';
import { StudioTalkingVideo } from './talkingVideo/TalkingVideoWorkspace';
import { StudioToasts } from './ToastStack';
import { StudioTopBar } from './TopBar';

// The studio's root view: lays out the regions, each of which reads its own slice of the view
// model and sends its own intents.
export function StudioApp({ host }: { host: CoreHost }) {
  return (
    <StudioProvider host={host}>
      <StudioLayout />
    </StudioProvider>
  );
}

function StudioLayout() {
  const dispatch = useDispatch();
  const layout = useStudio((v) => ({
    obsMode: v.obsMode,
    liveCam: v.showsLiveCam,
    inspectorOpen: v.inspectorOpen,
    settingsLoaded: v.settingsLoaded,
  }));
  const { obsMode, liveCam, inspectorOpen } = layout;
  // The toasts keep clear of the bars under the stage while those are shown.
  const [stageBars, setStageBars] = useState<HTMLDivElement | null>(null);
  useGlassOverStage(stageBars);

  return (
    <div
      className={`studio-shell${obsMode ? ' obs-mode' : ''}`}
      data-studio-app=""
      data-settings-loaded={layout.settingsLoaded}
      data-workspace={liveCam ? 'live-cam' : 'talking-video'}
    >
      {!obsMode && <StudioTopBar />}

      {liveCam ? (
        <main className="studio-body live-cam-body">
          <section className="stage-column" aria-label="Live Video Stage">
            <StudioStage />
            {!obsMode && (
              <div className="stage-bottom-stack" ref={setStageBars}>
                <StudioVoiceStageBar />
                <StudioQuickEffects />
                <StudioControlDock />
              </div>
            )}
          </section>
          {!obsMode && (
            <div className={`inspector-column${inspectorOpen ? ' open' : ''}`}>
              {inspectorOpen && <StudioInspector />}
            </div>
          )}
        </main>
      ) : (
        <main className="studio-body talking-video-body">
          <StudioTalkingVideo />
        </main>
      )}

      {obsMode && (
        <button type="button" className="btn btn-sm obs-exit" onClick={() => dispatch({ type: 'exitObsMode' })}>
          <Minimize2 size={15} aria-hidden="true" />
          <span>Exit Focus View (Esc)</span>
        </button>
      )}

      <StudioSettingsDrawer />
      <StudioToasts clearOf={stageBars} />
    </div>
  );
}
