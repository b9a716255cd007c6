// The shell's half of the core protocol: the events it sends and the commands it runs.
// Mirrors core/protocol/protocol.h; contract.test.ts keeps the two in agreement.
import { z } from 'zod';

const envelope = { now: z.number(), wallNow: z.number() };

export const EventSchemas = {
  start: z.strictObject({ type: z.literal('start'), ...envelope, seed: z.number().int().nonnegative(), origin: z.string() }),
  storageLoaded: z.strictObject({
    type: z.literal('storageLoaded'),
    ...envelope,
    key: z.string(),
    value: z.string().nullable(),
  }),
  timerFired: z.strictObject({ type: z.literal('timerFired'), ...envelope, id: z.string() }),
  httpResponse: z.strictObject({
    type: z.literal('httpResponse'),
    ...envelope,
    requestId: z.string(),
    status: z.number().int(),
    body: z.string(),
    networkError: z.boolean(),
  }),
  settingsSaved: z.strictObject({
    type: z.literal('settingsSaved'),
    ...envelope,
    settings: z.record(z.string(), z.unknown()),
  }),
} as const;

export const CommandSchemas = {
  storageRead: z.strictObject({ type: z.literal('storageRead'), key: z.string() }),
  storageWrite: z.strictObject({ type: z.literal('storageWrite'), key: z.string(), value: z.string() }),
  timerStart: z.strictObject({
    type: z.literal('timerStart'),
    id: z.string(),
    delayMs: z.number().nonnegative(),
    repeat: z.boolean(),
  }),
  timerCancel: z.strictObject({ type: z.literal('timerCancel'), id: z.string() }),
  httpRequest: z.strictObject({
    type: z.literal('httpRequest'),
    requestId: z.string(),
    method: z.string(),
    url: z.string(),
    headers: z.record(z.string(), z.string()),
    body: z.string().nullable(),
  }),
  log: z.strictObject({ type: z.literal('log'), level: z.string(), message: z.string() }),
} as const;

export type StudioEvent = { [K in keyof typeof EventSchemas]: z.infer<(typeof EventSchemas)[K]> }[keyof typeof EventSchemas];
export type Command = { [K in keyof typeof CommandSchemas]: z.infer<(typeof CommandSchemas)[K]> }[keyof typeof CommandSchemas];
export type CommandOf<T extends Command['type']> = Extract<Command, { type: T }>;
// An event as a caller writes it: the dispatcher stamps the times.
export type EventInput = StudioEvent extends infer E ? (E extends StudioEvent ? Omit<E, 'now' | 'wallNow'> : never) : never;

// ---- the view model the core publishes after each dispatch ----

const ToastSchema = z.strictObject({ id: z.string(), text: z.string(), tone: z.enum(['info', 'success', 'error']) });
export type ToastMessage = z.infer<typeof ToastSchema>;

export const StudioSettingsSchema = z.looseObject({
  decartApiKey: z.string(),
  decartModel: z.string(),
  enhancePrompt: z.boolean(),
  vpsUrl: z.string(),
  useVpsProxy: z.boolean(),
  seedVcEndpoint: z.string(),
  voiceApiKey: z.string(),
});

export const ProviderFlagsSchema = z.strictObject({
  decart: z.boolean(),
  openai: z.boolean(),
  gemini: z.boolean(),
  cartesia: z.boolean(),
  elevenlabs: z.boolean(),
  fal: z.boolean(),
  simli: z.boolean(),
  personalive: z.boolean(),
  seedVc: z.boolean(),
  falLiveModel: z.string().optional(),
});

export const ViewModelSchema = z.strictObject({
  settingsLoaded: z.boolean(),
  settings: StudioSettingsSchema,
  signedIn: z.boolean(),
  providers: ProviderFlagsSchema,
  workspaceMode: z.enum(['live-cam', 'talking-video']),
  engineMode: z.enum(['demo', 'decart']),
  inspectorOpen: z.boolean(),
  activeTab: z.enum(['avatar', 'effects', 'voice', 'room']),
  settingsOpen: z.boolean(),
  obsMode: z.boolean(),
  viewMode: z.enum(['ai', 'original']),
  rawStream: z.string().nullable(),
  aiStream: z.string().nullable(),
  micEnabled: z.boolean(),
  camEnabled: z.boolean(),
  mirror: z.boolean(),
  micLevels: z.array(z.number()).length(16),
  telemetry: z.strictObject({
    state: z.enum(['idle', 'connecting', 'live', 'error']),
    fps: z.number(),
    latencyMs: z.number(),
    resolution: z.string(),
  }),
  isLive: z.boolean(),
  isConnecting: z.boolean(),
  hasDecartKey: z.boolean(),
  canRelockPose: z.boolean(),
  selectedPresetId: z.string().nullable(),
  selectedEffectId: z.string(),
  prompt: z.string(),
  selectedRegionalVoiceId: z.string(),
  roomCode: z.string(),
  roomStatus: z.enum(['disconnected', 'connecting', 'waiting', 'connected', 'error']),
  roomDetail: z.string(),
  isRecording: z.boolean(),
  recordSeconds: z.number().int(),
  toasts: z.array(ToastSchema).max(3),
});
export type ViewModel = z.infer<typeof ViewModelSchema>;

// ---- catalogues, read once ----

export const CataloguesSchema = z.strictObject({
  regionalVoices: z.array(
    z.strictObject({
      id: z.string(),
      cartesiaVoiceId: z.string(),
      elevenVoiceId: z.string(),
      accentSearch: z.string().optional(),
      accentGroup: z.string(),
      name: z.string(),
      gender: z.enum(['female', 'male']),
      region: z.string(),
      accentLabel: z.string(),
      sampleLine: z.string(),
    }),
  ),
  personas: z.array(
    z.strictObject({
      id: z.string(),
      name: z.string(),
      role: z.string(),
      imageUrl: z.string(),
      description: z.string(),
      prompt: z.string(),
      swatch: z.string(),
      demoFilter: z.string(),
      demoTint: z.string(),
      cartesiaVoiceId: z.string(),
      elevenVoiceId: z.string(),
      voiceLabel: z.string(),
      voiceSampleLine: z.string(),
    }),
  ),
  speechLanguages: z.array(z.strictObject({ code: z.string(), label: z.string() })),
});
export type Catalogues = z.infer<typeof CataloguesSchema>;
