import { Activity, Film, PanelRight, Settings, Tv, Video } from 'lucide-react';
import type { ViewModel } from '../core/protocol';
import { useDispatch, useStudio } from './studioContext';

type WorkspaceMode = ViewModel['workspaceMode'];

export interface TopBarProps {
  workspaceMode: WorkspaceMode;
  statusPill: ViewModel['labels']['statusPill'];
  fpsText: string;
  latencyText: string;
  resolution: string;
  inspectorOpen: boolean;
  onChangeWorkspaceMode: (mode: WorkspaceMode) => void;
  onToggleInspector: () => void;
  onOpenSettings: () => void;
  onEnterObsMode: () => void;
}

const WORKSPACES: { mode: WorkspaceMode; label: string; Icon: typeof Video }[] = [
  { mode: 'live-cam', label: 'Live Cam', Icon: Video },
  { mode: 'talking-video', label: 'Image to Video', Icon: Film },
];

export function TopBar(props: TopBarProps) {
  const liveCam = props.workspaceMode === 'live-cam';
  return (
    <header className="top-bar">
      <div className="brand">
        <img src="/logo-small.png" alt="Brivana" width={28} height={28} />
        <h1>Brivana</h1>
      </div>

      <div className="workspace-tabs" role="tablist" aria-label="Studio workspace mode">
        {WORKSPACES.map(({ mode, label, Icon }) => {
          const selected = props.workspaceMode === mode;
          return (
            <button
              key={mode}
              type="button"
              role="tab"
              aria-selected={selected}
              className={`workspace-tab${selected ? ' active' : ''}`}
              onClick={() => props.onChangeWorkspaceMode(mode)}
            >
              <Icon size={15} aria-hidden="true" />
              <span>{label}</span>
            </button>
          );
        })}
      </div>

      {liveCam && (
        <div className={`status-pill ${props.statusPill.tone}`} role="status" aria-live="polite">
          <span className="status-dot" aria-hidden="true" />
          <span>{props.statusPill.text}</span>
        </div>
      )}

      {liveCam && (
        <div className="telemetry mono tabular" role="group" aria-label="Stream telemetry">
          <Activity size={13} aria-hidden="true" />
          <span>{props.fpsText}</span>
          <span className="telemetry-sep" aria-hidden="true" />
          <span>{props.latencyText}</span>
          <span className="telemetry-sep" aria-hidden="true" />
          <span>{props.resolution}</span>
        </div>
      )}

      <div className="top-bar-actions">
        {liveCam && (
          <button
            type="button"
            className="btn btn-sm"
            title="Distraction-Free Focus View — hides all menus, buttons & overlays (Press F or Esc)"
            onClick={props.onEnterObsMode}
          >
            <Tv size={15} aria-hidden="true" />
            <span>Focus View</span>
          </button>
        )}
        <button
          type="button"
          className="btn btn-sm btn-icon"
          aria-label="Open Account and Preferences"
          title="Account and Preferences"
          onClick={props.onOpenSettings}
        >
          <Settings size={16} aria-hidden="true" />
        </button>
        {liveCam && (
          <button
            type="button"
            className={`btn btn-sm btn-icon${props.inspectorOpen ? ' btn-active' : ''}`}
            aria-label={props.inspectorOpen ? 'Hide inspector rail' : 'Show inspector rail'}
            title={props.inspectorOpen ? 'Hide Inspector' : 'Show Inspector'}
            onClick={props.onToggleInspector}
          >
            <PanelRight size={16} aria-hidden="true" />
          </button>
        )}
      </div>
    </header>
  );
}

// The top bar as the studio shows it.
export function StudioTopBar() {
  const dispatch = useDispatch();
  const bar = useStudio((v) => ({
    workspaceMode: v.workspaceMode,
    statusPill: v.labels.statusPill,
    fpsText: v.labels.fpsText,
    latencyText: v.labels.latencyText,
    resolution: v.telemetry.resolution,
    inspectorOpen: v.inspectorOpen,
  }));
  return (
    <TopBar
      {...bar}
      onChangeWorkspaceMode={(workspaceMode) => dispatch({ type: 'changeWorkspaceMode', workspaceMode })}
      onToggleInspector={() => dispatch({ type: 'toggleInspector' })}
      onOpenSettings={() => dispatch({ type: 'openSettings' })}
      onEnterObsMode={() => dispatch({ type: 'enterObsMode' })}
    />
  );
}
