// What every view reads the studio through: its slice of the view model and a dispatch for
// its intents. A view re-renders only when its slice changes, not on every view-model change.
import { createContext, useCallback, useContext, useRef, useSyncExternalStore, type ReactNode } from 'react';
import type { CoreHost } from '../core/coreHost';
import type { Catalogues, EventInput, ViewModel } from '../core/protocol';
import { micLevelStore } from '../voice/micMeter';

const StudioContext = createContext<CoreHost | null>(null);

export function StudioProvider({ host, children }: { host: CoreHost; children: ReactNode }) {
  return <StudioContext.Provider value={host}>{children}</StudioContext.Provider>;
}

function useHost(): CoreHost {
  const host = useContext(StudioContext);
  if (!host) throw new Error('a studio view is rendered outside StudioProvider');
  return host;
}

// Equal JSON values: the view model and its slices are plain data.
function sameData(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every((k) => sameData((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// The slice `select` picks from the view model. It may build a new object each time: an equal
// slice keeps its identity, so React sees no change. `select` reads the view model only.
export function useStudio<T>(select: (view: ViewModel) => T): T {
  const host = useHost();
  const last = useRef<{ view: ViewModel; slice: T } | null>(null);
  const snapshot = () => {
    const view = host.getViewModel();
    const previous = last.current;
    if (previous?.view === view) return previous.slice;
    const next = select(view);
    const slice = previous && sameData(previous.slice, next) ? previous.slice : next;
    last.current = { view, slice };
    return slice;
  };
  return useSyncExternalStore(host.subscribe, snapshot);
}

export function useDispatch(): (intent: EventInput) => void {
  const host = useHost();
  return useCallback((intent: EventInput) => host.dispatch(intent), [host]);
}

export function useCatalogues(): Catalogues {
  return useHost().catalogues;
}

// The microphone's band levels, fresh on every display frame while the meter runs.
export function useMicLevels(): readonly number[] {
  return useSyncExternalStore(micLevelStore.subscribe, micLevelStore.get);
}
