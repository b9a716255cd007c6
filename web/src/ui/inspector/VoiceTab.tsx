import { forwardRef, useRef } from 'react';
import { Trash2, Upload } from 'lucide-react';
import type { ViewModel } from '../../core/protocol';
import { blobRegistry } from '../../platform/blobRegistry';
import { loadVoiceSample } from '../../voice/voiceSamples';
import { useDispatch, useMicLevels, useStudio } from '../studioContext';

type VoiceView = ViewModel['voice'];
type VoiceMode = VoiceView['voiceMode'];

// The hidden picker both voice uploads open: audio files only, one at a time.
export const VoiceClipPicker = forwardRef<HTMLInputElement, { testId: string; onPick: (file: File) => void }>(
  function VoiceClipPicker({ testId, onPick }, ref) {
    return (
      <input
        ref={ref}
        type="file"
        accept="audio/wav,audio/mpeg,audio/mp4,audio/ogg,.wav,.mp3,.m4a"
        hidden
        data-testid={testId}
        onChange={(e) => {
          const file = e.target.files?.[0];
          if (file) onPick(file);
          e.target.value = '';
        }}
      />
    );
  },
);

const VOICE_MODES: { id: VoiceMode; label: string }[] = [
  { id: 'elevenlabs', label: 'Human Clone' },
  { id: 'seed-vc', label: 'Local Engine' },
  { id: 'passthrough', label: 'Raw Mic' },
];

function monitorColour(level: number): string | undefined {
  if (level <= 0.1) return undefined;
  if (level > 0.78) return '#FF453A';
  if (level > 0.45) return '#FFD60A';
  return '#30D158';
}

export interface VoiceTabProps {
  voice: VoiceView;
  levels: readonly number[];
  onChangeVoiceMode: (mode: VoiceMode) => void;
  onUploadVoice: (file: File) => void;
  onClearVoice: () => void;
  onSyncVoiceToVps: () => void;
}

export function VoiceTab({ voice, levels, onChangeVoiceMode, onUploadVoice, onClearVoice, onSyncVoiceToVps }: VoiceTabProps) {
  const picker = useRef<HTMLInputElement>(null);
  const player = useRef<HTMLAudioElement>(null);
  const sampleUrl = voice.sample ? blobRegistry.objectUrl(voice.sample.blob) : null;
  const previewClip = () => {
    const element = player.current;
    if (!element) return;
    element.currentTime = 0;
    element.play().catch(() => {});
  };
  return (
    <>
      <section className="section-block" aria-labelledby="mic-monitor-title">
        <div className="section-header">
          <h2 className="section-title" id="mic-monitor-title">
            Live Mic Monitor
          </h2>
          <span className="section-hint">Real-time input</span>
        </div>
        <div className="mic-monitor" role="meter" aria-label="Microphone audio level" aria-valuemin={0} aria-valuemax={1} aria-valuenow={Math.max(...levels)}>
          {levels.map((level, i) => (
            <span key={i} className="mic-monitor-bar" style={{ transform: `scaleY(${level})`, background: monitorColour(level) }} />
          ))}
        </div>
      </section>

      <section className="section-block" aria-labelledby="voice-pipeline-title">
        <div className="section-header">
          <h2 className="section-title" id="voice-pipeline-title">
            Voice Pipeline
          </h2>
          <span className="section-hint">Hot-swappable</span>
        </div>
        <div className="segmented segmented-full" role="group" aria-labelledby="voice-pipeline-title">
          {VOICE_MODES.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              className={`segment${voice.voiceMode === id ? ' active' : ''}`}
              aria-pressed={voice.voiceMode === id}
              onClick={() => onChangeVoiceMode(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <p className="info-strip" role="status">
          <span>{voice.voiceModeInfo}</span>
        </p>
      </section>

      <section className="section-block" aria-labelledby="voice-upload-title">
        <div className="section-header">
          <h2 className="section-title" id="voice-upload-title">
            Upload Your Custom Voice
          </h2>
          {voice.sample && (
            <button type="button" className="btn btn-sm btn-icon" aria-label="Remove voice sample" title="Remove voice sample" onClick={onClearVoice}>
              <Trash2 size={14} aria-hidden="true" />
            </button>
          )}
        </div>
        <VoiceClipPicker ref={picker} testId="voice-tab-picker" onPick={onUploadVoice} />
        <div
          className="dropzone voice-dropzone"
          role="button"
          tabIndex={0}
          onClick={() => picker.current?.click()}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              picker.current?.click();
            }
          }}
        >
          <Upload size={16} aria-hidden="true" />
          <span className="voice-dropzone-title">{voice.sampleTitle}</span>
          <span className="voice-dropzone-detail">{voice.sampleDetail}</span>
        </div>
        {voice.sample && (
          <div className="voice-sample-actions">
            <audio ref={player} src={sampleUrl ?? undefined} preload="auto" hidden />
            <button type="button" className="btn btn-sm" onClick={previewClip}>
              Preview Clip
            </button>
            <button type="button" className="btn btn-sm btn-primary" disabled={voice.syncingVoice} onClick={onSyncVoiceToVps}>
              {voice.cloneButton}
            </button>
          </div>
        )}
      </section>
    </>
  );
}

// The Voice tab as the studio shows it.
export function StudioVoiceTab() {
  const dispatch = useDispatch();
  const voice = useStudio((v) => v.voice);
  const levels = useMicLevels();
  return (
    <VoiceTab
      voice={voice}
      levels={levels}
      onChangeVoiceMode={(voiceMode) => dispatch({ type: 'changeVoiceMode', voiceMode })}
      onUploadVoice={(file) => void loadVoiceSample(file, dispatch)}
      onClearVoice={() => dispatch({ type: 'clearVoiceSample' })}
      onSyncVoiceToVps={() => dispatch({ type: 'registerVoiceSample' })}
    />
  );
}
