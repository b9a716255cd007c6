import {
  Camera,
  Crosshair,
  Eye,
  FlipHorizontal2,
  LoaderCircle,
  Maximize2,
  Mic,
  MicOff,
  Play,
  Sparkles,
  Square,
  Video,
  VideoOff,
} from 'lucide-react';
import type { ViewModel } from '../../core/protocol';
import { useDispatch, useStudio } from '../studioContext';

type ViewMode = ViewModel['viewMode'];

export interface ControlDockProps {
  isLive: boolean;
  isConnecting: boolean;
  isRecording: boolean;
  isRelockingPose: boolean;
  micEnabled: boolean;
  camEnabled: boolean;
  mirror: boolean;
  viewMode: ViewMode;
  liveButton: string;
  controls: ViewModel['controls'];
  onToggleLive: () => void;
  onRelockPose?: () => void;
  onToggleMic: () => void;
  onToggleCam: () => void;
  onToggleMirror: () => void;
  onSnapshot: () => void;
  onToggleRecord: () => void;
  onChangeViewMode: (mode: ViewMode) => void;
  onEnterObsMode: () => void;
}

const Divider = () => <span className="dock-divider" aria-hidden="true" />;

export function ControlDock(props: ControlDockProps) {
  const { controls } = props;
  const liveClass = props.isLive && !props.isConnecting ? 'btn-danger' : 'btn-primary';
  const LiveIcon = props.isConnecting ? LoaderCircle : props.isLive ? Square : Play;

  return (
    <nav className="control-dock" aria-label="Camera studio controls">
      {/* While connecting the icon stands still: a spinning one has the compositor redraw the
          window every display frame, which without a GPU slows the camera it waits for. The
          status pill announces the progress. */}
      <button
        type="button"
        className={`btn dock-live ${liveClass}`}
        disabled={!controls.liveEnabled}
        aria-busy={props.isConnecting}
        onClick={props.onToggleLive}
      >
        <LiveIcon size={15} aria-hidden="true" fill={props.isConnecting ? 'none' : 'currentColor'} />
        <span>{props.liveButton}</span>
      </button>

      <Divider />

      <button
        type="button"
        className={`btn btn-icon${props.micEnabled ? '' : ' btn-muted-off'}`}
        aria-label={props.micEnabled ? 'Mute microphone' : 'Unmute microphone'}
        title={props.micEnabled ? 'Mute Mic' : 'Unmute Mic'}
        onClick={props.onToggleMic}
      >
        {props.micEnabled ? <Mic size={17} aria-hidden="true" /> : <MicOff size={17} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className={`btn btn-icon${props.camEnabled ? '' : ' btn-muted-off'}`}
        aria-label={props.camEnabled ? 'Disable camera' : 'Enable camera'}
        title={props.camEnabled ? 'Turn Camera Off' : 'Turn Camera On'}
        onClick={props.onToggleCam}
      >
        {props.camEnabled ? <Video size={17} aria-hidden="true" /> : <VideoOff size={17} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className={`btn btn-icon${props.mirror ? ' btn-active' : ''}`}
        aria-label="Toggle mirror flip"
        aria-pressed={props.mirror}
        title="Mirror Camera"
        onClick={props.onToggleMirror}
      >
        <FlipHorizontal2 size={17} aria-hidden="true" />
      </button>

      <Divider />

      <button
        type="button"
        className="btn btn-icon"
        aria-label="Take snapshot"
        title="Save PNG Snapshot"
        disabled={!controls.snapshotEnabled}
        onClick={props.onSnapshot}
      >
        <Camera size={17} aria-hidden="true" />
      </button>
      <button
        type="button"
        className={`btn btn-sm dock-record${props.isRecording ? ' btn-danger' : ''}`}
        title={props.isRecording ? 'Stop recording and save WebM' : 'Record live AI output'}
        disabled={!controls.recordEnabled}
        onClick={props.onToggleRecord}
      >
        <span className="record-dot" aria-hidden="true" />
        <span>{props.isRecording ? 'Stop' : 'Rec'}</span>
      </button>

      <Divider />

      <div className="segmented" role="group" aria-label="Camera output view">
        <button
          type="button"
          className={`segment${props.viewMode === 'ai' ? ' active' : ''}`}
          aria-pressed={props.viewMode === 'ai'}
          onClick={() => props.onChangeViewMode('ai')}
        >
          <Sparkles size={13} aria-hidden="true" />
          <span>AI Cam</span>
        </button>
        <button
          type="button"
          className={`segment${props.viewMode === 'original' ? ' active' : ''}`}
          aria-pressed={props.viewMode === 'original'}
          title="Peek at raw webcam feed"
          onClick={() => props.onChangeViewMode('original')}
        >
          <Eye size={13} aria-hidden="true" />
          <span>Raw</span>
        </button>
      </div>

      <Divider />

      {controls.relockVisible && props.onRelockPose && (
        <>
          <button
            type="button"
            className="btn btn-sm"
            title="Re-lock your avatar onto your current chair & head position without stopping the stream"
            disabled={!controls.relockEnabled}
            onClick={props.onRelockPose}
          >
            <Crosshair size={15} aria-hidden="true" />
            <span>{props.isRelockingPose ? 'Locking…' : 'Re-Lock Pose'}</span>
          </button>
          <Divider />
        </>
      )}

      <button
        type="button"
        className="btn btn-sm"
        aria-label="Enter distraction-free focus view"
        title="Distraction-Free Mode — hides all menus & buttons (Press F or Esc)"
        onClick={props.onEnterObsMode}
      >
        <Maximize2 size={15} aria-hidden="true" />
        <span>Focus View</span>
      </button>
    </nav>
  );
}

// The control dock as the studio shows it.
export function StudioControlDock() {
  const dispatch = useDispatch();
  const dock = useStudio((v) => ({
    isLive: v.isLive,
    isConnecting: v.isConnecting,
    isRecording: v.isRecording,
    isRelockingPose: v.isRelockingPose,
    micEnabled: v.micEnabled,
    camEnabled: v.camEnabled,
    mirror: v.mirror,
    viewMode: v.viewMode,
    liveButton: v.labels.liveButton,
    controls: v.controls,
  }));
  return (
    <ControlDock
      {...dock}
      onToggleLive={() => dispatch({ type: 'toggleLive' })}
      onRelockPose={() => dispatch({ type: 'relockPose' })}
      onToggleMic={() => dispatch({ type: 'toggleMic' })}
      onToggleCam={() => dispatch({ type: 'toggleCam' })}
      onToggleMirror={() => dispatch({ type: 'toggleMirror' })}
      onSnapshot={() => dispatch({ type: 'takeSnapshot' })}
      onToggleRecord={() => dispatch({ type: 'toggleRecord' })}
      onChangeViewMode={(viewMode) => dispatch({ type: 'changeViewMode', viewMode })}
      onEnterObsMode={() => dispatch({ type: 'enterObsMode' })}
    />
  );
}
