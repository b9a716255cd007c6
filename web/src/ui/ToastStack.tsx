import { useLayoutEffect, useState } from 'react';
import { CircleAlert, CircleCheck, Info } from 'lucide-react';
import type { ToastMessage } from '../core/protocol';
import { useStudio } from './studioContext';

const TONE_ICON = {
  success: { Icon: CircleCheck, color: '#30D158' },
  error: { Icon: CircleAlert, color: '#FF453A' },
  info: { Icon: Info, color: '#0A84FF' },
} as const;

// The stack's gap, kept between it and the bars it clears.
const GAP_PX = 8;

// Where the stack's bottom edge goes so that it clears `bars` (the bars under the stage): just
// above them while they are in the lower half of the window, else the stylesheet's place at
// the bottom edge (undefined). Tracked only while `active`, from the bars' size, the window's
// size and any scrolling that moves them.
function useBottomClearing(bars: HTMLElement | null, active: boolean): number | undefined {
  const [bottom, setBottom] = useState<number | undefined>(undefined);
  useLayoutEffect(() => {
    if (!bars || !active) {
      setBottom(undefined);
      return;
    }
    const place = () => {
      const { top } = bars.getBoundingClientRect();
      setBottom(top > innerHeight / 2 && top < innerHeight ? innerHeight - top + GAP_PX : undefined);
    };
    place();
    const resizes = new ResizeObserver(place);
    resizes.observe(bars);
    addEventListener('resize', place);
    document.addEventListener('scroll', place, { capture: true, passive: true });
    return () => {
      resizes.disconnect();
      removeEventListener('resize', place);
      document.removeEventListener('scroll', place, { capture: true });
    };
  }, [bars, active]);
  return bottom;
}

export function ToastStack({ toasts, clearOf }: { toasts: ToastMessage[]; clearOf: HTMLElement | null }) {
  const bottom = useBottomClearing(clearOf, toasts.length > 0);
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" role="status" aria-live="polite" aria-atomic="true" style={{ bottom }}>
      {toasts.map((toast) => {
        const { Icon, color } = TONE_ICON[toast.tone];
        return (
          <div key={toast.id} className={`toast toast-${toast.tone}`} data-tone={toast.tone}>
            <Icon size={15} color={color} aria-hidden="true" />
            <span>{toast.text}</span>
          </div>
        );
      })}
    </div>
  );
}

// The studio's toasts, kept clear of `clearOf`.
export function StudioToasts({ clearOf }: { clearOf: HTMLElement | null }) {
  const toasts = useStudio((v) => v.toasts);
  return <ToastStack toasts={toasts} clearOf={clearOf} />;
}
