import { LoaderCircle, Mic, Play, Square } from 'lucide-react';
import type { MediaDevice, ViewModel } from '../../core/protocol';
import { useDispatch, useMicLevels, useStudio } from '../studioContext';
import '../inspector/voice.css';
import { StudioGpuModeToggle } from './GpuModeToggle';

type VoiceView = ViewModel['voice'];
type VoiceChoice = VoiceView['choice'];

export interface VoiceStageBarProps {
  voice: VoiceView;
  audioOutputs: MediaDevice[];
  selectedOutputId: string;
  levels: readonly number[];
  onToggleAvatarVoice: () => void;
  onChooseVoice: (choice: VoiceChoice) => void;
  onSelectOutput: (deviceId: string) => void;
  onPlayPill: () => void;
  onShowVoiceTab: () => void;
}

const MINI_BARS = 10;

function miniBarColour(level: number): string {
  if (level > 0.72) return '#FF453A';
  if (level > 0.35) return '#0A84FF';
  return '#30D158';
}

export function VoiceStageBar(props: VoiceStageBarProps) {
  const { voice, audioOutputs } = props;
  const outputs = audioOutputs.filter((d) => d.deviceId !== '' && d.deviceId !== 'default');
  const PillIcon = voice.pillLoading ? LoaderCircle : voice.pillPlaying ? Square : Play;
  return (
    <div className="voice-stage-bar" role="region" aria-label="Live associated avatar voice">
      <StudioGpuModeToggle />
      <button
        type="button"
        className={`btn btn-sm ${voice.translationActive ? 'btn-danger' : 'btn-primary'}`}
        title="Start or stop live associated avatar voice"
        aria-pressed={voice.translationActive}
        onClick={props.onToggleAvatarVoice}
      >
        {voice.translationActive ? <Square size={13} aria-hidden="true" /> : <Mic size={13} aria-hidden="true" />}
        <span>{voice.translationActive ? 'Stop Voice' : 'Avatar Voice'}</span>
      </button>
      <select
        className="voice-select"
        aria-label="Choose avatar voice or custom cloned voice"
        title={voice.choices.find((option) => option.value === voice.choice)?.text}
        value={voice.choice}
        onChange={(e) => props.onChooseVoice(e.target.value as VoiceChoice)}
      >
        {voice.choices.map((option) => (
          <option key={option.value} value={option.value}>
            {option.text}
          </option>
        ))}
      </select>
      {audioOutputs.length > 0 && (
        <select
          className="voice-select"
          aria-label="Route avatar voice output device (e.g. VB-Cable Virtual Mic for Zoom/WhatsApp)"
          title="Route Avatar Voice to Headphones or Virtual Mic (VB-Cable) for Zoom, WhatsApp, Discord"
          value={props.selectedOutputId}
          onChange={(e) => props.onSelectOutput(e.target.value)}
        >
          <option value="">Output: Default Speakers</option>
          {outputs.map((d) => (
            <option key={d.deviceId} value={d.deviceId}>
              Out: {d.label || 'Audio Output'}
            </option>
          ))}
        </select>
      )}
      <div className="voice-mini-meter" role="meter" aria-label="Live voice level" aria-valuemin={0} aria-valuemax={1} aria-valuenow={Math.max(...props.levels.slice(0, MINI_BARS))}>
        {props.levels.slice(0, MINI_BARS).map((level, i) => (
          <span
            key={i}
            className="voice-mini-bar"
            style={{ transform: `scaleY(${Math.max(0.18, level)})`, background: miniBarColour(level) }}
          />
        ))}
      </div>
      <button
        type="button"
        className={`btn btn-sm voice-pill${voice.pillPlaying ? ' btn-active' : ''}`}
        title="Play active avatar human voice preview"
        aria-pressed={voice.pillPlaying}
        onClick={props.onPlayPill}
      >
        <PillIcon size={13} aria-hidden="true" className={voice.pillLoading ? 'spin-icon' : undefined} />
        <span>{voice.pillText}</span>
      </button>
      <button type="button" className="btn btn-sm voice-badge" title="Configure or upload custom voice" onClick={props.onShowVoiceTab}>
        {voice.badge}
      </button>
    </div>
  );
}

// The voice stage bar as the studio shows it.
export function StudioVoiceStageBar() {
  const dispatch = useDispatch();
  const bar = useStudio((v) => ({ voice: v.voice, audioOutputs: v.audioOutputs, selectedOutputId: v.selectedOutputId }));
  const levels = useMicLevels();
  return (
    <VoiceStageBar
      {...bar}
      levels={levels}
      onToggleAvatarVoice={() => dispatch({ type: 'toggleAvatarVoice' })}
      onChooseVoice={(choice) => dispatch({ type: 'chooseVoice', choice })}
      onSelectOutput={(deviceId) => dispatch({ type: 'selectDevice', kind: 'output', deviceId })}
      onPlayPill={() => dispatch({ type: 'playVoicePreview', source: 'stage-pill', personaId: null })}
      onShowVoiceTab={() => dispatch({ type: 'changeTab', tab: 'voice' })}
    />
  );
}
