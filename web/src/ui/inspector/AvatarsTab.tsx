import { Check } from 'lucide-react';
import type { MediaDevice, ViewModel } from '../../core/protocol';
import { useCatalogues, useDispatch, useStudio } from '../studioContext';
import { StudioAvatarLibrary } from './AvatarLibrary';
import { SectionHeader } from './SectionHeader';
import { StudioPersonaVoiceBar } from './VoiceCards';

type EngineMode = ViewModel['engineMode'];

const ENGINE_MODES: { id: EngineMode; label: string }[] = [
  { id: 'decart', label: 'Cloud HD Live' },
  { id: 'demo', label: 'Demo Preview' },
];

export function EngineModeSection({
  engineMode,
  hasDecartKey,
  onChangeEngineMode,
}: {
  engineMode: EngineMode;
  hasDecartKey: boolean;
  onChangeEngineMode: (engineMode: EngineMode) => void;
}) {
  return (
    <section className="section-block" aria-labelledby="engine-mode-title">
      <SectionHeader id="engine-mode-title" title="Live Video Engine" hint="Real-time swap" />
      <div className="segmented segmented-full" role="group" aria-labelledby="engine-mode-title">
        {ENGINE_MODES.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            className={`segment${engineMode === id ? ' active' : ''}`}
            aria-pressed={engineMode === id}
            onClick={() => onChangeEngineMode(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {engineMode === 'decart' && !hasDecartKey && (
        <p className="info-strip warn" role="status">
          <span>
            Cloud HD Live activates automatically once your Brivana Cloud video engine is connected. Use{' '}
            <strong>Demo Preview</strong> to test right now.
          </span>
        </p>
      )}
    </section>
  );
}

// One card per persona; the selected one shows a check mark while no uploaded portrait is active.
export function FeaturedAvatars({
  selectedId,
  onSelect,
}: {
  selectedId: string | null;
  onSelect: (personaId: string) => void;
}) {
  const { personas } = useCatalogues();
  return (
    <section className="section-block" aria-labelledby="featured-avatars-title">
      <SectionHeader id="featured-avatars-title" title="Featured Avatars" hint="Select & play voice" />
      <div className="avatar-grid">
        {personas.map((persona) => {
          const selected = persona.id === selectedId;
          return (
            <div key={persona.id} className="persona-card">
              <button
                type="button"
                className={`avatar-tile${selected ? ' selected' : ''}`}
                aria-pressed={selected}
                aria-label={`${persona.name}, ${persona.role}`}
                onClick={() => onSelect(persona.id)}
              >
                <img src={persona.thumbnailUrl} alt={persona.name} loading="lazy" />
                {selected && (
                  <span className="avatar-check" aria-hidden="true">
                    <Check size={12} strokeWidth={3} />
                  </span>
                )}
                <span className="avatar-overlay" aria-hidden="true">
                  <span className="avatar-name">{persona.name}</span>
                  <span className="avatar-role">{persona.role}</span>
                </span>
              </button>
              <StudioPersonaVoiceBar persona={persona} />
            </div>
          );
        })}
      </div>
    </section>
  );
}

function DevicePicker({
  label,
  fallbackLabel,
  defaultLabel,
  devices,
  value,
  onChange,
}: {
  label: string;
  fallbackLabel: string;
  defaultLabel: string;
  devices: MediaDevice[];
  value: string;
  onChange: (deviceId: string) => void;
}) {
  const id = `device-${label.toLowerCase()}`;
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {devices.length === 0 ? (
          <option value="">{defaultLabel}</option>
        ) : (
          devices.map((d, i) => (
            <option key={d.deviceId || i} value={d.deviceId}>
              {d.label || `${fallbackLabel} ${i + 1}`}
            </option>
          ))
        )}
      </select>
    </div>
  );
}

export function DevicesSection(props: {
  cameras: MediaDevice[];
  mics: MediaDevice[];
  selectedCameraId: string;
  selectedMicId: string;
  onSelectCamera: (deviceId: string) => void;
  onSelectMic: (deviceId: string) => void;
}) {
  return (
    <section className="section-block" aria-labelledby="devices-title">
      <SectionHeader id="devices-title" title="Camera & Mic Devices" />
      <DevicePicker
        label="Camera"
        fallbackLabel="Camera"
        defaultLabel="Default Camera"
        devices={props.cameras}
        value={props.selectedCameraId}
        onChange={props.onSelectCamera}
      />
      <DevicePicker
        label="Microphone"
        fallbackLabel="Microphone"
        defaultLabel="Default Microphone"
        devices={props.mics}
        value={props.selectedMicId}
        onChange={props.onSelectMic}
      />
    </section>
  );
}

// The Avatars tab as the studio shows it.
export function StudioAvatarsTab() {
  const dispatch = useDispatch();
  const tab = useStudio((v) => ({
    engineMode: v.engineMode,
    hasDecartKey: v.hasDecartKey,
    selectedPresetId: v.looks.activeAvatarId ? null : v.selectedPresetId,
    cameras: v.cameras,
    mics: v.mics,
    selectedCameraId: v.selectedCameraId,
    selectedMicId: v.selectedMicId,
  }));
  return (
    <>
      <EngineModeSection
        engineMode={tab.engineMode}
        hasDecartKey={tab.hasDecartKey}
        onChangeEngineMode={(engineMode) => dispatch({ type: 'changeEngineMode', engineMode })}
      />
      <FeaturedAvatars
        selectedId={tab.selectedPresetId}
        onSelect={(personaId) => dispatch({ type: 'selectPreset', personaId })}
      />
      <StudioAvatarLibrary />
      <DevicesSection
        cameras={tab.cameras}
        mics={tab.mics}
        selectedCameraId={tab.selectedCameraId}
        selectedMicId={tab.selectedMicId}
        onSelectCamera={(deviceId) => dispatch({ type: 'selectDevice', kind: 'camera', deviceId })}
        onSelectMic={(deviceId) => dispatch({ type: 'selectDevice', kind: 'mic', deviceId })}
      />
    </>
  );
}
