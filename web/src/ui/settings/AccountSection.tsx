import { useState, type FormEvent, type ReactNode } from 'react';
import { LogIn, LogOut, Loader2, UserPlus } from 'lucide-react';
import type { ViewModel } from '../../core/protocol';

export interface AccountSectionProps {
  account: ViewModel['account'];
  vpsUrl: string;
  onSignIn: (request: { serverUrl: string; email: string; password: string; createAccount: boolean }) => void;
  onSignOut: () => void;
}

// The backend sign-in. The fields stay in this view: a password never enters the studio's
// state, and is cleared once it has been sent.
export function AccountSection({ account, vpsUrl, onSignIn, onSignOut }: AccountSectionProps) {
  const [serverUrl, setServerUrl] = useState(vpsUrl);
  const [email, setEmail] = useState(account.email);
  const [password, setPassword] = useState('');
  const busy = account.status === 'signingIn' || account.status === 'confirming';

  const submit = (createAccount: boolean) => (event?: FormEvent) => {
    event?.preventDefault();
    onSignIn({ serverUrl, email, password, createAccount });
    setPassword('');
  };

  const noStore = account.credentialStore === false && (
    <p className="section-hint account-note">
      This computer has no credential store, so the session lasts until Brivana closes.
    </p>
  );

  const section = (hint: string | null, body: ReactNode) => (
    <section className="section-block" aria-labelledby="drawer-account-title">
      <div className="section-header">
        <h3 className="section-title" id="drawer-account-title">
          Account
        </h3>
        {hint && <span className="section-hint">{hint}</span>}
      </div>
      {body}
      {noStore}
    </section>
  );

  if (account.status === 'signedIn') {
    return section(
      null,
      <div className="account-row">
          <div className="account-identity">
            <span className="account-email">{account.email}</span>
            <span className="section-hint">Signed in to {vpsUrl}</span>
          </div>
          <button type="button" className="btn btn-sm" onClick={onSignOut}>
            <LogOut size={14} aria-hidden="true" />
            <span>Sign out</span>
          </button>
      </div>,
    );
  }

  return section(
    account.status === 'confirming' ? 'Checking your session…' : null,
    <form className="account-form" onSubmit={submit(false)} aria-busy={busy}>
        <label className="field">
          <span>Server address</span>
          <input type="url" value={serverUrl} onChange={(e) => setServerUrl(e.target.value)} autoComplete="url" />
        </label>
        <label className="field">
          <span>Email</span>
          <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="username" />
        </label>
        <label className="field">
          <span>Password</span>
          <input
            type="password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            autoComplete="current-password"
          />
        </label>
        {account.error && (
          <p className="account-error" role="alert">
            {account.error}
          </p>
        )}
        <div className="account-actions">
          <button type="submit" className="btn btn-sm btn-primary" disabled={busy}>
            {busy && !account.creatingAccount ? (
              <Loader2 size={14} className="spin-icon" aria-hidden="true" />
            ) : (
              <LogIn size={14} aria-hidden="true" />
            )}
            <span>{busy && !account.creatingAccount ? 'Signing in…' : 'Sign in'}</span>
          </button>
          {account.offerSignUp && (
          <button type="button" className="btn btn-sm" disabled={busy} onClick={() => submit(true)()}>
            {busy && account.creatingAccount ? (
              <Loader2 size={14} className="spin-icon" aria-hidden="true" />
            ) : (
              <UserPlus size={14} aria-hidden="true" />
            )}
            <span>{busy && account.creatingAccount ? 'Creating account…' : 'Create account'}</span>
          </button>
          )}
        </div>
      </form>,
  );
}
