// The types of signIn.mjs (plain JavaScript, so that the benchmarks can run it too).
import type { Page } from 'playwright-core';

export declare function signInThroughPreferences(
  page: Page,
  account: { server: string; email: string; createAccount?: boolean },
): Promise<void>;
