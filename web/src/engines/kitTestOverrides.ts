// Where the vendor kits connect. The production bundle leaves every address to the kits (their
// vendors' own); only the browser tests' bundle (`vite build --mode e2e`) reads loopback fakes'
// addresses from the page, and there the constant below is true. Each driver names its own
// address (`decartRealtimeBaseUrl`, `simliWsUrl`), so a new kit needs nothing here.
declare const __BRIVANA_KIT_TEST_OVERRIDES__: boolean;

export function kitTestUrl(name: string): string | undefined {
  if (!__BRIVANA_KIT_TEST_OVERRIDES__) return undefined;
  return (window as unknown as { brivanaKitTestUrls?: Record<string, string | undefined> }).brivanaKitTestUrls?.[name];
}
