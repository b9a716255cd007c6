import type { KeyboardEvent } from 'react';
import type { ViewModel } from '../../core/protocol';
import { useDispatch, useStudio } from '../studioContext';
import { StudioVoiceCards } from './VoiceCards';
import { StudioVoiceTab } from './VoiceTab';
import './inspector.css';
import './voice.css';

type InspectorTab = ViewModel['activeTab'];

const TABS: { id: InspectorTab; label: string }[] = [
  { id: 'avatar', label: 'Avatars' },
  { id: 'effects', label: 'Effects' },
  { id: 'voice', label: 'Voice' },
  { id: 'room', label: 'Call' },
];

type EngineMode = ViewModel['engineMode'];

const ENGINE_MODES: { id: EngineMode; label: string }[] = [
  { id: 'decart', label: 'Cloud HD Live' },
  { id: 'demo', label: 'Demo Preview' },
];

export interface InspectorProps {
  activeTab: InspectorTab;
  engineMode: EngineMode;
  hasDecartKey: boolean;
  // Absent while the studio offers no way to change the tab.
  onSelectTab?: (tab: InspectorTab) => void;
  onChangeEngineMode: (engineMode: EngineMode) => void;
}

export function Inspector({ activeTab, engineMode, hasDecartKey, onSelectTab, onChangeEngineMode }: InspectorProps) {
  // Arrow keys move between tabs, as in any tab list.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!onSelectTab || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    const index = TABS.findIndex((t) => t.id === activeTab);
    const step = event.key === 'ArrowRight' ? 1 : TABS.length - 1;
    const next = TABS[(index + step) % TABS.length]!;
    onSelectTab(next.id);
    document.getElementById(`inspector-tab-${next.id}`)?.focus();
    event.preventDefault();
  };

  return (
    <aside className="inspector" aria-label="Studio Inspector">
      <div className="inspector-tabs inspector-tabs-4" role="tablist" aria-label="Inspector sections" onKeyDown={onKeyDown}>
        {TABS.map(({ id, label }) => {
          const selected = id === activeTab;
          return (
            <button
              key={id}
              id={`inspector-tab-${id}`}
              type="button"
              role="tab"
              aria-selected={selected}
              aria-controls={`inspector-panel-${id}`}
              tabIndex={selected ? 0 : -1}
              className={`inspector-tab${selected ? ' active' : ''}`}
              onClick={() => onSelectTab?.(id)}
            >
              {label}
            </button>
          );
        })}
      </div>
      <div
        className="inspector-scroll"
        role="tabpanel"
        id={`inspector-panel-${activeTab}`}
        aria-labelledby={`inspector-tab-${activeTab}`}
        tabIndex={0}
        data-tab={activeTab}
      >
        {activeTab === 'avatar' && (
          <EngineModeSection engineMode={engineMode} hasDecartKey={hasDecartKey} onChangeEngineMode={onChangeEngineMode} />
        )}
        {activeTab === 'avatar' && <StudioVoiceCards />}
        {activeTab === 'voice' && <StudioVoiceTab />}
      </div>
    </aside>
  );
}

function EngineModeSection({
  engineMode,
  hasDecartKey,
  onChangeEngineMode,
}: Pick<InspectorProps, 'engineMode' | 'hasDecartKey' | 'onChangeEngineMode'>) {
  return (
    <section className="section-block" aria-labelledby="engine-mode-title">
      <div className="section-header">
        <h2 className="section-title" id="engine-mode-title">
          Live Video Engine
        </h2>
        <span className="section-hint">Real-time swap</span>
      </div>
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

// The inspector as the studio shows it.
export function StudioInspector() {
  const dispatch = useDispatch();
  const inspector = useStudio((v) => ({
    activeTab: v.activeTab,
    engineMode: v.engineMode,
    hasDecartKey: v.hasDecartKey,
  }));
  return (
    <Inspector
      {...inspector}
      onSelectTab={(tab) => dispatch({ type: 'changeTab', tab })}
      onChangeEngineMode={(engineMode) => dispatch({ type: 'changeEngineMode', engineMode })}
    />
  );
}
