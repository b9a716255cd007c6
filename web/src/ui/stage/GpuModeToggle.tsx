import type { GpuAvatarMode } from '../../core/protocol';
import { useDispatch, useStudio } from '../studioContext';

const MODES: ReadonlyArray<{ mode: GpuAvatarMode; label: string; title: string }> = [
  {
    mode: 'liveportrait',
    label: 'Full Avatar',
    title: 'Animates 100% of the uploaded avatar photo (exact face, skin tone, hair & clothes)',
  },
  {
    mode: 'faceswap_hd',
    label: 'HD Face Swap',
    title: 'Swaps only your face with HD GPEN-256 sharpening while keeping your real room & hands',
  },
];

// The GPU worker's two modes, the first control of the voice stage bar.
export function GpuModeToggle({ mode, onChange }: { mode: GpuAvatarMode; onChange: (mode: GpuAvatarMode) => void }) {
  return (
    <div className="segmented gpu-mode-toggle" role="group" aria-label="RTX 4090 live avatar mode">
      {MODES.map((m) => (
        <button
          key={m.mode}
          type="button"
          className={`segment${mode === m.mode ? ' active' : ''}`}
          aria-pressed={mode === m.mode}
          title={m.title}
          onClick={() => onChange(m.mode)}
        >
          {m.label}
        </button>
      ))}
    </div>
  );
}

// Shown only while the backend hands out a GPU worker.
export function StudioGpuModeToggle() {
  const dispatch = useDispatch();
  const { shown, mode } = useStudio((v) => ({ shown: v.providers.personalive, mode: v.gpuAvatarMode }));
  if (!shown) return null;
  return <GpuModeToggle mode={mode} onChange={(next) => dispatch({ type: 'changeGpuAvatarMode', mode: next })} />;
}
