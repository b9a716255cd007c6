import { useEffect, useState, type KeyboardEvent } from 'react';
import { Sparkles } from 'lucide-react';
import { useCatalogues, useDispatch, useStudio } from '../studioContext';
import { SectionHeader } from './SectionHeader';

export interface EffectsTabProps {
  selectedEffectId: string;
  prompt: string;
  isLive: boolean;
  onSelectEffect: (effectId: string) => void;
  onChangePrompt: (prompt: string) => void;
  onApplyPrompt: () => void;
}

export function EffectsTab({ selectedEffectId, prompt, isLive, onSelectEffect, onChangePrompt, onApplyPrompt }: EffectsTabProps) {
  const { liveEffects } = useCatalogues();
  // The text is typed here and each change goes to the studio; a change made elsewhere (a persona
  // or portrait chosen) replaces it.
  const [text, setText] = useState(prompt);
  useEffect(() => setText(prompt), [prompt]);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      onApplyPrompt();
    }
  };

  return (
    <>
      <section className="section-block" aria-labelledby="effects-title">
        <SectionHeader id="effects-title" title="Live Transform Effects" hint="Press Alt + 0–6" />
        <div className="effect-grid">
          {liveEffects.map((effect) => {
            const selected = effect.id === selectedEffectId;
            return (
              <button
                key={effect.id}
                type="button"
                className={`effect-card${selected ? ' selected' : ''}`}
                aria-pressed={selected}
                aria-keyshortcuts={effect.shortcut}
                onClick={() => onSelectEffect(effect.id)}
              >
                <span className="effect-card-head">
                  <span className="swatch-dot" style={{ background: effect.swatch }} aria-hidden="true" />
                  <span className="effect-card-name">{effect.name}</span>
                  <kbd className="key-chip">{effect.shortcut}</kbd>
                </span>
                <span className="effect-card-description">{effect.description}</span>
              </button>
            );
          })}
        </div>
      </section>
      <section className="section-block" aria-labelledby="scene-prompt-title">
        <SectionHeader id="scene-prompt-title" title="Custom Scene & Outfit Prompt" hint="Ctrl + Enter" />
        <textarea
          aria-labelledby="scene-prompt-title"
          value={text}
          placeholder="Describe any live look, outfit, lighting, or background..."
          rows={4}
          onChange={(event) => {
            setText(event.target.value);
            onChangePrompt(event.target.value);
          }}
          onKeyDown={onKeyDown}
        />
        <button type="button" className="btn btn-primary btn-full" onClick={onApplyPrompt}>
          <Sparkles size={14} aria-hidden="true" />
          <span>{isLive ? 'Apply Effect Live' : 'Save Look for Stream'}</span>
        </button>
      </section>
    </>
  );
}

// The Effects tab as the studio shows it.
export function StudioEffectsTab() {
  const dispatch = useDispatch();
  const tab = useStudio((v) => ({ selectedEffectId: v.selectedEffectId, prompt: v.prompt, isLive: v.isLive }));
  return (
    <EffectsTab
      {...tab}
      onSelectEffect={(effectId) => dispatch({ type: 'selectEffect', effectId })}
      onChangePrompt={(prompt) => dispatch({ type: 'changePrompt', prompt })}
      onApplyPrompt={() => dispatch({ type: 'applyPrompt' })}
    />
  );
}
