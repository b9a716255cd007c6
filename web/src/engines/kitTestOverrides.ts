// Where the vendor kits connect. The production bundle leaves every address to the kits (their
// vendors' own); only the browser tests' bundle (`vite build --mode e2e`) reads loopback fakes'
// addresses from the page, and there the constant below is true.
declare const __BRIVANA_KIT_TEST_OVERRIDES__: boolean;

interface KitTestUrls {
  decartRealtimeBaseUrl?: string;
  simliWsUrl?: string;
}

export function kitTestUrl(name: keyof KitTestUrls): string | undefined {
  if (!__BRIVANA_KIT_TEST_OVERRIDES__) return undefined;
  return (window as unknown as { brivanaKitTestUrls?: KitTestUrls }).brivanaKitTestUrls?.[name];
}
