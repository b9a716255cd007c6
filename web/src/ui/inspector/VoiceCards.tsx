// The voice cards of the Avatars tab: a persona tile's voice bar, and the uploaded avatar's
// voice card (its gender, accent, preview and the custom voice clip).
import { useRef } from 'react';
import { LoaderCircle, Play, Square, Trash2, Upload } from 'lucide-react';
import type { Catalogues, ViewModel } from '../../core/protocol';
import { loadVoiceSample } from '../../voice/voiceSamples';
import { useCatalogues, useDispatch, useStudio } from '../studioContext';
import { VoiceClipPicker } from './VoiceTab';

type Persona = Catalogues['personas'][number];
type RegionalVoice = Catalogues['regionalVoices'][number];
type Gender = RegionalVoice['gender'];

export interface PersonaVoiceBarProps {
  persona: Persona;
  playing: boolean;
  loading: boolean;
  onPlay: () => void;
}

// Under a persona's tile: plays its voice, or stops it while it plays.
export function PersonaVoiceBar({ persona, playing, loading, onPlay }: PersonaVoiceBarProps) {
  const idleTitle = `Play ${persona.name} (${persona.voiceLabel} human voice)`;
  const Icon = loading ? LoaderCircle : playing ? Square : Play;
  return (
    <button
      type="button"
      className={`persona-voice-bar${playing ? ' playing' : ''}`}
      title={playing ? `Stop ${persona.name} voice preview` : idleTitle}
      aria-pressed={playing}
      onClick={onPlay}
    >
      <Icon size={12} aria-hidden="true" className={loading ? 'spin-icon' : undefined} />
      <span>{loading ? 'Loading…' : playing ? 'Playing · Stop' : `${persona.voiceLabel} Voice`}</span>
      {playing && !loading && (
        <span className="voice-equaliser" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
      )}
    </button>
  );
}

// A persona's voice bar as the studio shows it.
export function StudioPersonaVoiceBar({ persona }: { persona: Persona }) {
  const dispatch = useDispatch();
  const { playing, loading } = useStudio((v) => ({
    playing: v.voice.playingVoiceKey === persona.id,
    loading: v.voice.loadingVoiceKey === persona.id,
  }));
  return (
    <PersonaVoiceBar
      persona={persona}
      playing={playing}
      loading={loading}
      onPlay={() => dispatch({ type: 'playVoicePreview', source: 'persona', personaId: persona.id })}
    />
  );
}

// The catalogue's voice of that gender in the region of `current`, else its first of that gender.
export function voiceOfGender(voices: RegionalVoice[], current: RegionalVoice, gender: Gender): RegionalVoice | undefined {
  return voices.find((v) => v.gender === gender && v.region === current.region) ?? voices.find((v) => v.gender === gender);
}

export interface UploadedAvatarVoiceCardProps {
  voice: ViewModel['voice'];
  voices: RegionalVoice[];
  selectedVoiceId: string;
  onSelectRegionalVoice: (voiceId: string) => void;
  onPlayUploadedVoice: () => void;
  onUploadVoice: (file: File) => void;
  onClearVoice: () => void;
}

export function UploadedAvatarVoiceCard(props: UploadedAvatarVoiceCardProps) {
  const { voice, voices } = props;
  const picker = useRef<HTMLInputElement>(null);
  const selected = voices.find((v) => v.id === props.selectedVoiceId) ?? voices[0]!;
  const groups = new Map<string, RegionalVoice[]>();
  for (const v of voices) if (v.gender === selected.gender) groups.set(v.accentGroup, [...(groups.get(v.accentGroup) ?? []), v]);
  const playing = voice.playingVoiceKey === 'custom-voice';
  const loading = voice.loadingVoiceKey === 'custom-voice';
  const PlayIcon = loading ? LoaderCircle : playing ? Square : Play;
  return (
    <div className="voice-card">
      <h3 className="voice-card-heading">{voice.cardHeading}</h3>
      <div className="segmented" role="group" aria-label="Avatar voice gender">
        {(['female', 'male'] as const).map((gender) => (
          <button
            key={gender}
            type="button"
            className={`segment${selected.gender === gender ? ' active' : ''}`}
            aria-pressed={selected.gender === gender}
            onClick={() => {
              const next = voiceOfGender(voices, selected, gender);
              if (next) props.onSelectRegionalVoice(next.id);
            }}
          >
            {gender === 'female' ? 'Female' : 'Male'}
          </button>
        ))}
      </div>
      <div className="voice-card-row">
        <select
          className="voice-select"
          aria-label="Regional voice accent"
          value={selected.id}
          onChange={(e) => props.onSelectRegionalVoice(e.target.value)}
        >
          {[...groups].map(([group, entries]) => (
            <optgroup key={group} label={group}>
              {entries.map((v) => (
                <option key={v.id} value={v.id}>
                  {v.accentLabel}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        <button type="button" className="btn btn-sm" title={`Play ${selected.accentLabel}`} aria-pressed={playing} onClick={props.onPlayUploadedVoice}>
          <PlayIcon size={13} aria-hidden="true" className={loading ? 'spin-icon' : undefined} />
          <span>{playing ? 'Stop' : 'Play'}</span>
        </button>
      </div>
      <VoiceClipPicker ref={picker} testId="voice-card-picker" onPick={props.onUploadVoice} />
      <div className="voice-card-row">
        <button
          type="button"
          className="btn btn-sm"
          title={`Upload custom ${selected.gender} voice clip (WAV/MP3/M4A)`}
          onClick={() => picker.current?.click()}
        >
          <Upload size={13} aria-hidden="true" />
          <span>{voice.uploadButton}</span>
        </button>
        {voice.sample && (
          <button type="button" className="btn btn-sm btn-icon" title="Remove custom voice" aria-label="Remove custom voice" onClick={props.onClearVoice}>
            <Trash2 size={13} aria-hidden="true" />
          </button>
        )}
      </div>
      {voice.sample && (
        <p className="voice-card-note">
          Custom voice active ({voice.sampleNote}) — open <strong>Voice</strong> tab to clone live.
        </p>
      )}
    </div>
  );
}

// The uploaded avatar's voice card as the studio shows it.
export function StudioVoiceCards() {
  const dispatch = useDispatch();
  const { regionalVoices } = useCatalogues();
  const card = useStudio((v) => ({ voice: v.voice, selectedVoiceId: v.selectedRegionalVoiceId }));
  return (
    <UploadedAvatarVoiceCard
      {...card}
      voices={regionalVoices}
      onSelectRegionalVoice={(voiceId) => dispatch({ type: 'selectRegionalVoice', voiceId })}
      onPlayUploadedVoice={() => dispatch({ type: 'playVoicePreview', source: 'uploaded-card', personaId: null })}
      onUploadVoice={(file) => {
        void loadVoiceSample(file, dispatch);
        dispatch({ type: 'changeTab', tab: 'voice' });
      }}
      onClearVoice={() => dispatch({ type: 'clearVoiceSample' })}
    />
  );
}
