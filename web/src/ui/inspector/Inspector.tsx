import type { KeyboardEvent } from 'react';
import type { ViewModel } from '../../core/protocol';
import { useDispatch, useStudio } from '../studioContext';
import { StudioAvatarsTab } from './AvatarsTab';
import { StudioEffectsTab } from './EffectsTab';
import { StudioCallTab } from './CallTab';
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

export interface InspectorProps {
  activeTab: InspectorTab;
  // Absent while the studio offers no way to change the tab.
  onSelectTab?: (tab: InspectorTab) => void;
}

// The tab bar and the chosen tab's panel; each tab reads its own slice of the studio.
export function Inspector({ activeTab, onSelectTab }: InspectorProps) {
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
        {activeTab === 'avatar' && <StudioAvatarsTab />}
        {activeTab === 'effects' && <StudioEffectsTab />}
        {activeTab === 'voice' && <StudioVoiceTab />}
        {activeTab === 'room' && <StudioCallTab />}
      </div>
    </aside>
  );
}

// The inspector as the studio shows it.
export function StudioInspector() {
  const dispatch = useDispatch();
  const activeTab = useStudio((v) => v.activeTab);
  return <Inspector activeTab={activeTab} onSelectTab={(tab) => dispatch({ type: 'changeTab', tab })} />;
}
