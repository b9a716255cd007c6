// Signing the studio in to a backend as a person does it: the preferences dialog, the server
// address, email and password, then the dialog closed again. Plain JavaScript so that the
// benchmarks use it as the browser tests do.

const PASSWORD = 'a long enough password';

// With `createAccount`, the account is made on that server first. Waits for the studio's toast
// naming the account before closing the dialog, so what follows runs signed in.
export async function signInThroughPreferences(page, { server, email, createAccount = false }) {
  await page.getByRole('button', { name: 'Open Account and Preferences' }).click();
  const dialog = page.getByRole('dialog', { name: 'Account and Studio Preferences' });
  await dialog.getByLabel('Server address').fill(server);
  await dialog.getByLabel('Email').fill(email);
  await dialog.getByLabel('Password').fill(PASSWORD);
  await dialog.getByRole('button', { name: createAccount ? 'Create account' : 'Sign in' }).click();
  await page.getByText(`${createAccount ? 'Account created — signed in as' : 'Signed in as'} ${email}`).waitFor();
  await dialog.getByRole('button', { name: 'Close preferences' }).click();
}
