import { CircleAlert, CircleCheck, Info } from 'lucide-react';
import type { ToastMessage } from '../core/protocol';

const TONE_ICON = {
  success: { Icon: CircleCheck, color: '#30D158' },
  error: { Icon: CircleAlert, color: '#FF453A' },
  info: { Icon: Info, color: '#0A84FF' },
} as const;

export function ToastStack({ toasts }: { toasts: ToastMessage[] }) {
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" role="status" aria-live="polite" aria-atomic="true">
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
