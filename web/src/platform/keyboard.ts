// Reports every key press to the core, which decides; a preventDefault it asks for is
// applied while the browser event is still being handled.
import type { CoreHost } from '../core/coreHost';
import type { CommandHandlers } from './commandHandlers';

let current: KeyboardEvent | null = null;

function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'file', 'color', 'image'].includes(target.type);
  }
  return false;
}

export function installKeyboard(host: CoreHost, target: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    current = event;
    try {
      host.dispatch({
        type: 'keyDown',
        key: event.key,
        altKey: event.altKey,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        inTextField: inTextField(event.target),
      });
    } finally {
      current = null;
    }
  };
  target.addEventListener('keydown', onKeyDown);
  return () => target.removeEventListener('keydown', onKeyDown);
}

export function keyboardDriver() {
  return { preventDefault: () => current?.preventDefault() } satisfies CommandHandlers;
}
