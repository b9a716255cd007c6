import { useRef, type KeyboardEvent } from 'react';
import { Image, Sparkles, Upload } from 'lucide-react';
import type { BackgroundView } from '../../core/protocol';
import { registerFile } from '../../looks/uploads';
import { useCatalogues, useDispatch, useStudio } from '../studioContext';

const PANEL_ID = 'background-switcher';

// Arrow keys move between a toolbar's buttons, as in any toolbar.
function moveAlongToolbar(event: KeyboardEvent<HTMLDivElement>) {
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  const buttons = [...event.currentTarget.querySelectorAll<HTMLButtonElement>('button:not(:disabled)')];
  const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
  if (index < 0) return;
  const step = event.key === 'ArrowRight' ? 1 : buttons.length - 1;
  buttons[(index + step) % buttons.length]!.focus();
  event.preventDefault();
}

export interface QuickEffectsBarProps {
  background: BackgroundView;
  selectedEffectId: string;
  onToggleBackgroundPanel: () => void;
  onSelectEffect: (effectId: string) => void;
}

// The strip under the stage: the background pill, then one pill per effect.
export function QuickEffectsBar({ background, selectedEffectId, onToggleBackgroundPanel, onSelectEffect }: QuickEffectsBarProps) {
  const { liveEffects } = useCatalogues();
  return (
    <div
      className="quick-effects"
      role="toolbar"
      aria-label="Quick live effects and virtual background"
      onKeyDown={moveAlongToolbar}
    >
      <button
        type="button"
        className={`pill${background.enabled || background.panelOpen ? ' active' : ''}`}
        title="Optional virtual background switcher (Off by default — keeps your real room until enabled)"
        aria-expanded={background.panelOpen}
        aria-controls={PANEL_ID}
        disabled={background.applying}
        onClick={onToggleBackgroundPanel}
      >
        <Image size={13} aria-hidden="true" />
        <span>{background.pillText}</span>
      </button>
      <span className="quick-effects-label">
        <Sparkles size={13} aria-hidden="true" />
        Effects
      </span>
      {liveEffects.map((effect) => {
        const active = effect.id === selectedEffectId;
        return (
          <button
            key={effect.id}
            type="button"
            className={`pill${active ? ' active' : ''}`}
            title={`${effect.name} (${effect.shortcut})`}
            aria-pressed={active}
            aria-keyshortcuts={effect.shortcut}
            onClick={() => onSelectEffect(effect.id)}
          >
            <span className="swatch-dot swatch-7" style={{ background: effect.swatch }} aria-hidden="true" />
            <span>{effect.name}</span>
          </button>
        );
      })}
    </div>
  );
}

export interface BackgroundPanelProps {
  background: BackgroundView;
  onSwitchOff: () => void;
  onChangeCategory: (category: string) => void;
  onChooseRoom: (backgroundId: string) => void;
  onUploadPhoto: (file: File) => void;
}

// The switcher under the quick-effects bar: off, the categories, a room photo, the rooms.
export function BackgroundPanel({ background, onSwitchOff, onChangeCategory, onChooseRoom, onUploadPhoto }: BackgroundPanelProps) {
  const { backgroundCategories, virtualBackgrounds } = useCatalogues();
  const picker = useRef<HTMLInputElement>(null);
  const custom = background.customName !== null;
  return (
    <div className="background-panel" id={PANEL_ID} role="region" aria-label="Virtual background categories">
      <div className="background-row">
        <button
          type="button"
          className={`pill${background.enabled ? '' : ' pill-primary'}`}
          aria-pressed={!background.enabled}
          disabled={background.applying}
          onClick={onSwitchOff}
        >
          Off (Real Room)
        </button>
        {backgroundCategories.map((category) => (
          <button
            key={category.id}
            type="button"
            className={`pill${category.id === background.category ? ' active' : ''}`}
            aria-pressed={category.id === background.category}
            onClick={() => onChangeCategory(category.id)}
          >
            {category.label}
          </button>
        ))}
      </div>
      <div className="background-row">
        <input
          ref={picker}
          type="file"
          accept="image/*"
          hidden
          aria-hidden="true"
          tabIndex={-1}
          data-testid="background-picker"
          onChange={(event) => {
            const file = event.target.files?.[0];
            // Cleared, so the same file can be chosen again.
            event.target.value = '';
            if (file) onUploadPhoto(file);
          }}
        />
        <button
          type="button"
          className={`pill${background.enabled && custom ? ' pill-primary' : ''}`}
          title="Upload any office, house, or luxury room photo as your live background"
          disabled={background.applying}
          onClick={() => picker.current?.click()}
        >
          <Upload size={13} aria-hidden="true" />
          <span>{background.uploadText}</span>
        </button>
      </div>
      <div className="background-rooms">
        {virtualBackgrounds
          .filter((room) => room.category === background.category)
          .map((room) => {
            const active = background.enabled && !custom && room.id === background.selectedId;
            return (
              <button
                key={room.id}
                type="button"
                className={`room-chip${active ? ' active' : ''}`}
                aria-pressed={active}
                disabled={background.applying}
                onClick={() => onChooseRoom(room.id)}
              >
                <span className="swatch-dot swatch-8" style={{ background: room.swatch }} aria-hidden="true" />
                <span>{room.name}</span>
              </button>
            );
          })}
      </div>
    </div>
  );
}

// The bar and, while it is open, the switcher, as the studio shows them.
export function StudioQuickEffects() {
  const dispatch = useDispatch();
  const { background, selectedEffectId } = useStudio((v) => ({
    background: v.looks.background,
    selectedEffectId: v.selectedEffectId,
  }));
  return (
    <>
      <QuickEffectsBar
        background={background}
        selectedEffectId={selectedEffectId}
        onToggleBackgroundPanel={() => dispatch({ type: 'toggleBackgroundPanel' })}
        onSelectEffect={(effectId) => dispatch({ type: 'selectEffect', effectId })}
      />
      {background.panelOpen && (
        <BackgroundPanel
          background={background}
          onSwitchOff={() => dispatch({ type: 'switchBackgroundOff' })}
          onChangeCategory={(category) => dispatch({ type: 'changeBackgroundCategory', category })}
          onChooseRoom={(backgroundId) => dispatch({ type: 'chooseBackground', backgroundId })}
          onUploadPhoto={(file) => dispatch({ type: 'uploadBackground', ...registerFile(file) })}
        />
      )}
    </>
  );
}
