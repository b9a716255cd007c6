import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Check, Plug, ShieldCheck, X } from 'lucide-react';
import type { ViewModel } from '../../core/protocol';
import { AccountSection, type AccountSectionProps } from './AccountSection';
import { useDispatch, useStudio } from '../studioContext';
import './settings.css';

type Settings = ViewModel['settings'];

export interface SettingsDrawerProps {
  open: boolean;
  settings: Settings;
  drawer: ViewModel['settingsDrawer'];
  onClose: () => void;
  onSave: (settings: Settings) => void;
  onCheckConnection: () => void;
  account: ViewModel['account'];
  onSignIn: AccountSectionProps['onSignIn'];
  onSignOut: () => void;
}

const FOCUSABLE = 'button:not(:disabled), [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// Created anew on every open and close (keyed by the drawer generation), so the working
// copy is always the settings as they were when the drawer opened.
export function SettingsDrawer({
  open,
  settings,
  drawer,
  onClose,
  onSave,
  onCheckConnection,
  account,
  onSignIn,
  onSignOut,
}: SettingsDrawerProps) {
  const [workingCopy] = useState(settings);
  const panel = useRef<HTMLDivElement>(null);

  // Focus moves into the dialog when it opens and back to where it was when it closes.
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, [open]);

  // A modal keeps Tab inside itself.
  const trapTab = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab' || !panel.current) return;
    const items = Array.from(panel.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panel.current)) {
      last.focus();
      event.preventDefault();
    } else if (!event.shiftKey && active === last) {
      first.focus();
      event.preventDefault();
    }
  };

  return (
    <>
      <div
        className={`drawer-scrim${open ? ' open' : ''}`}
        aria-hidden={!open}
        onClick={open ? onClose : undefined}
      />
      <div
        ref={panel}
        className={`settings-drawer${open ? ' open' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label="Account and Studio Preferences"
        aria-hidden={!open}
        inert={!open}
        tabIndex={-1}
        onKeyDown={trapTab}
      >
        <div className="drawer-header">
          <h2>Account &amp; Preferences</h2>
          <button type="button" className="btn btn-sm btn-icon" aria-label="Close preferences" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>

        <div className="drawer-body">
          <AccountSection account={account} vpsUrl={settings.vpsUrl} onSignIn={onSignIn} onSignOut={onSignOut} />

          <section className="section-block" aria-labelledby="drawer-status-title">
            <div className="section-header">
              <h3 className="section-title" id="drawer-status-title">
                Studio Status
              </h3>
            </div>
            <div className="provider-chips">
              {drawer.chips.map((chip) => (
                <div key={chip.label} className={`provider-chip${chip.active ? ' on' : ''}`}>
                  <span className="provider-chip-label">{chip.label}</span>
                  <span className="provider-chip-state">{chip.active ? 'Active' : 'Preview'}</span>
                </div>
              ))}
            </div>
          </section>

          <section className="section-block" aria-labelledby="drawer-connection-title">
            <div className="section-header">
              <h3 className="section-title" id="drawer-connection-title">
                Connection
              </h3>
            </div>
            <div className="connection-row">
              <button type="button" className="btn btn-sm" disabled={drawer.checking} onClick={onCheckConnection}>
                <Plug size={14} aria-hidden="true" />
                <span>{drawer.checking ? 'Checking…' : 'Check Service Connection'}</span>
              </button>
              {drawer.connectionResult !== null && (
                <span className="connection-result" aria-live="polite">
                  {drawer.connectionResult}
                </span>
              )}
            </div>
          </section>

          <div className="info-strip drawer-info">
            <ShieldCheck size={16} aria-hidden="true" />
            <p>
              <strong>Managed Brivana Cloud</strong>{' '}
              All live avatar rendering, voice conversion, and video generation run securely on Brivana servers—no
              manual setup required on your computer.
            </p>
          </div>
        </div>

        <div className="drawer-footer">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" onClick={() => onSave(workingCopy)}>
            <Check size={15} aria-hidden="true" />
            <span>Save Preferences</span>
          </button>
        </div>
      </div>
    </>
  );
}

// The preferences drawer as the studio shows it.
export function StudioSettingsDrawer() {
  const dispatch = useDispatch();
  const drawer = useStudio((v) => ({
    open: v.settingsOpen,
    settings: v.settings,
    drawer: v.settingsDrawer,
    account: v.account,
  }));
  return (
    <SettingsDrawer
      key={drawer.drawer.generation}
      {...drawer}
      onClose={() => dispatch({ type: 'closeSettings' })}
      onSave={(settings) => {
        dispatch({ type: 'settingsSaved', settings });
        dispatch({ type: 'closeSettings' });
      }}
      onCheckConnection={() => dispatch({ type: 'checkConnection' })}
      onSignIn={(request) => dispatch({ type: 'signIn', ...request })}
      onSignOut={() => dispatch({ type: 'signOut' })}
    />
  );
}
