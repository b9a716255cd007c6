import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { Camera, Sparkles } from 'lucide-react';
import { bindStream, mediaRegistry, stageElements } from '../../platform/mediaRegistry';
import type { ViewModel } from '../../core/protocol';
import { useDispatch, useStudio } from '../studioContext';
import './stage.css';

export interface StageViewProps {
  rawStream: string | null;
  aiStream: string | null;
  isLive: boolean;
  isConnecting: boolean;
  isRecording: boolean;
  recordClock: string;
  mirror: boolean;
  viewMode: ViewModel['viewMode'];
  showRawView: boolean;
  obsMode: boolean;
  stageTag: string;
  startButton: string;
  onStartLive: () => void;
}

export function StageView(props: StageViewProps) {
  const { rawStream, aiStream, isLive, viewMode, showRawView, mirror, obsMode } = props;
  const aiVideo = useRef<HTMLVideoElement | null>(null);
  const rawVideo = useRef<HTMLVideoElement | null>(null);
  const surfaceSlot = useRef<HTMLDivElement | null>(null);
  // An output the page paints itself is shown as its canvas, so a frame is on the stage as
  // soon as it is painted; other outputs play in a video.
  const surface = isLive ? mediaRegistry.surface(aiStream) : null;

  // Snapshots are taken from the live-output element, so the drivers get it directly.
  const aiVideoRef = useCallback((el: HTMLVideoElement | null) => {
    aiVideo.current = el;
    stageElements.aiOutput = el;
  }, []);

  useEffect(() => bindStream(aiVideo.current, aiStream), [aiStream, isLive, viewMode, surface]);
  // The raw element only exists while the raw view applies, so its appearance rebinds too.
  useEffect(() => bindStream(rawVideo.current, rawStream), [rawStream, isLive, viewMode, showRawView]);

  const videoClass = `stage-video${mirror ? ' mirrored' : ''}`;

  // Before the browser paints: the canvas may already hold the first frame. The canvas is the
  // renderer's, so it leaves the stage with the view.
  useLayoutEffect(() => {
    const slot = surfaceSlot.current;
    if (!surface || !slot) return;
    surface.className = videoClass;
    surface.dataset.feed = 'ai';
    slot.replaceChildren(surface);
    stageElements.aiOutput = surface;
    return () => {
      surface.remove();
      if (stageElements.aiOutput === surface) stageElements.aiOutput = null;
    };
  }, [surface, videoClass]);

  return (
    <div className="stage-frame">
      {isLive ? (
        <>
          {surface ? (
            <div ref={surfaceSlot} className="stage-surface" hidden={showRawView} />
          ) : (
            <video
              ref={aiVideoRef}
              className={videoClass}
              data-feed="ai"
              hidden={showRawView}
              autoPlay
              playsInline
              muted
            />
          )}
          {showRawView && (
            <video ref={rawVideo} className={videoClass} data-feed="raw" autoPlay playsInline muted />
          )}
          {!obsMode && <div className="stage-tag stage-tag-left">{props.stageTag}</div>}
        </>
      ) : (
        <div className="stage-empty">
          <div className="stage-empty-icon" aria-hidden="true">
            <Camera size={24} />
          </div>
          <h2>Studio Camera Ready</h2>
          <p>
            Pick a featured avatar portrait or upload your own photo on the right, choose an effect, and start your
            live AI camera stream.
          </p>
          <button type="button" className="btn btn-primary" disabled={props.isConnecting} onClick={props.onStartLive}>
            <Sparkles size={16} aria-hidden="true" />
            <span>{props.startButton}</span>
          </button>
        </div>
      )}
      {props.isRecording && !obsMode && (
        <div className="rec-badge mono tabular">
          <span className="rec-dot" aria-hidden="true" />
          {'REC '}
          {props.recordClock}
        </div>
      )}
    </div>
  );
}

// The stage as the studio shows it.
export function StudioStage() {
  const dispatch = useDispatch();
  const stage = useStudio((v) => ({
    rawStream: v.rawStream,
    aiStream: v.aiStream,
    isLive: v.isLive,
    isConnecting: v.isConnecting,
    isRecording: v.isRecording,
    recordClock: v.labels.recordClock,
    mirror: v.mirror,
    viewMode: v.viewMode,
    showRawView: v.showRawView,
    obsMode: v.obsMode,
    stageTag: v.labels.stageTag,
    startButton: v.labels.startButton,
  }));
  return <StageView {...stage} onStartLive={() => dispatch({ type: 'startLive' })} />;
}
