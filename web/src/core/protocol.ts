// The shell's half of the core protocol: the events it sends and the commands it runs.
// Mirrors core/protocol/protocol.h; contract.test.ts keeps the two in agreement.
import { z } from 'zod';

const envelope = { now: z.number(), wallNow: z.number() };

const intent = <T extends string>(type: T) => z.strictObject({ type: z.literal(type), ...envelope });
const streamInfo = z.strictObject({ id: z.string(), audioTracks: z.number().int(), videoTracks: z.number().int() });
export type MediaStreamInfo = z.infer<typeof streamInfo>;
const engineName = z.enum(['gpu', 'simli', 'decart', 'cloud']);
export type EngineName = z.infer<typeof engineName>;
const engineFact = { engine: z.string(), generation: z.number().int() };

export const EventSchemas = {
  start: z.strictObject({
    type: z.literal('start'),
    ...envelope,
    seed: z.number().int().nonnegative(),
    origin: z.string(),
    capabilities: z.strictObject({ mediaCapture: z.boolean(), enumerateDevices: z.boolean(), recorderVp9Opus: z.boolean() }),
  }),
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
  mediaCaptured: z.strictObject({ type: z.literal('mediaCaptured'), ...envelope, requestId: z.string(), stream: streamInfo.nullable() }),
  mediaDevicesListed: z.strictObject({
    type: z.literal('mediaDevicesListed'),
    ...envelope,
    failed: z.boolean(),
    devices: z.array(z.strictObject({ deviceId: z.string(), kind: z.string(), label: z.string(), groupId: z.string() })),
  }),
  engineConnectResult: z.strictObject({
    type: z.literal('engineConnectResult'),
    ...envelope,
    ...engineFact,
    ok: z.boolean(),
    error: z.string(),
    result: z.unknown(),
  }),
  engineStatus: z.strictObject({ type: z.literal('engineStatus'), ...envelope, ...engineFact, status: z.string() }),
  engineRemoteStream: z.strictObject({ type: z.literal('engineRemoteStream'), ...envelope, ...engineFact, stream: streamInfo.nullable() }),
  engineTelemetry: z.strictObject({
    type: z.literal('engineTelemetry'),
    ...envelope,
    ...engineFact,
    fps: z.number(),
    latencyMs: z.number(),
    resolution: z.string().nullable(),
  }),
  engineError: z.strictObject({ type: z.literal('engineError'), ...envelope, ...engineFact, message: z.string() }),
  enginePromptUpdated: z.strictObject({
    type: z.literal('enginePromptUpdated'),
    ...envelope,
    ...engineFact,
    call: z.number().int(),
    ok: z.boolean(),
    error: z.string(),
  }),
  enginePoseRelocked: z.strictObject({
    type: z.literal('enginePoseRelocked'),
    ...envelope,
    ...engineFact,
    ok: z.boolean(),
    anchored: z.boolean(),
    error: z.string(),
  }),
  demoFrame: z.strictObject({ type: z.literal('demoFrame'), ...envelope, t: z.number() }),
  recorderStarted: z.strictObject({ type: z.literal('recorderStarted'), ...envelope, recordingId: z.string() }),
  recorderFailed: z.strictObject({ type: z.literal('recorderFailed'), ...envelope, recordingId: z.string() }),
  recorderStopped: z.strictObject({ type: z.literal('recorderStopped'), ...envelope, recordingId: z.string() }),
  snapshotResult: z.strictObject({ type: z.literal('snapshotResult'), ...envelope, downloadId: z.string(), taken: z.boolean() }),
  downloadFinished: z.strictObject({
    type: z.literal('downloadFinished'),
    ...envelope,
    downloadId: z.string(),
    ok: z.boolean(),
    reason: z.string(),
  }),
  credentialLoaded: z.strictObject({ type: z.literal('credentialLoaded'), ...envelope, value: z.string().nullable(), available: z.boolean() }),
  credentialStored: z.strictObject({ type: z.literal('credentialStored'), ...envelope, ok: z.boolean(), available: z.boolean() }),
  signIn: z.strictObject({
    type: z.literal('signIn'),
    ...envelope,
    serverUrl: z.string(),
    email: z.string(),
    password: z.string(),
    createAccount: z.boolean(),
  }),
  signOut: intent('signOut'),
  startLive: intent('startLive'),
  toggleLive: intent('toggleLive'),
  toggleMic: intent('toggleMic'),
  toggleCam: intent('toggleCam'),
  toggleMirror: intent('toggleMirror'),
  toggleRecord: intent('toggleRecord'),
  takeSnapshot: intent('takeSnapshot'),
  enterObsMode: intent('enterObsMode'),
  exitObsMode: intent('exitObsMode'),
  toggleInspector: intent('toggleInspector'),
  openSettings: intent('openSettings'),
  closeSettings: intent('closeSettings'),
  checkConnection: intent('checkConnection'),
  relockPose: intent('relockPose'),
  refreshDevices: intent('refreshDevices'),
  changeViewMode: z.strictObject({ type: z.literal('changeViewMode'), ...envelope, viewMode: z.enum(['ai', 'original']) }),
  changeWorkspaceMode: z.strictObject({
    type: z.literal('changeWorkspaceMode'),
    ...envelope,
    workspaceMode: z.enum(['live-cam', 'talking-video']),
  }),
  changeEngineMode: z.strictObject({ type: z.literal('changeEngineMode'), ...envelope, engineMode: z.enum(['demo', 'decart']) }),
  changeTab: z.strictObject({ type: z.literal('changeTab'), ...envelope, tab: z.enum(['avatar', 'effects', 'voice', 'room']) }),
  selectDevice: z.strictObject({
    type: z.literal('selectDevice'),
    ...envelope,
    kind: z.enum(['camera', 'mic', 'output']),
    deviceId: z.string(),
  }),
  keyDown: z.strictObject({
    type: z.literal('keyDown'),
    ...envelope,
    key: z.string(),
    altKey: z.boolean(),
    ctrlKey: z.boolean(),
    metaKey: z.boolean(),
    inTextField: z.boolean(),
  }),
} as const;

const command = <T extends string>(type: T) => z.strictObject({ type: z.literal(type) });
const trackConstraint = z.strictObject({
  deviceId: z.string().nullable(),
  width: z.number().int().nullable(),
  height: z.number().int().nullable(),
  frameRate: z.number().int().nullable(),
  echoCancellation: z.boolean(),
  noiseSuppression: z.boolean(),
  autoGainControl: z.boolean(),
});
export type TrackConstraint = z.infer<typeof trackConstraint>;
const demoPaint = z.strictObject({
  cameraFilter: z.string(),
  cameraColour: z.array(z.array(z.number()).length(20)).nullable(),
  tint: z.string(),
  title: z.string(),
  subtitle: z.string(),
  avatarUrl: z.string().nullable(),
  avatarFilter: z.string(),
  avatarStroke: z.string(),
});
export type DemoPaint = z.infer<typeof demoPaint>;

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
  mediaCapture: z.strictObject({ type: z.literal('mediaCapture'), requestId: z.string(), video: trackConstraint, audio: trackConstraint }),
  mediaDevicesEnumerate: command('mediaDevicesEnumerate'),
  streamSetTracksEnabled: z.strictObject({
    type: z.literal('streamSetTracksEnabled'),
    streamId: z.string(),
    kind: z.enum(['audio', 'video']),
    enabled: z.boolean(),
  }),
  streamRelease: z.strictObject({ type: z.literal('streamRelease'), streamId: z.string() }),
  engineConnect: z.strictObject({
    type: z.literal('engineConnect'),
    engine: engineName,
    generation: z.number().int(),
    options: z.record(z.string(), z.unknown()),
  }),
  engineDisconnect: z.strictObject({ type: z.literal('engineDisconnect'), engine: engineName }),
  engineUpdatePrompt: z.strictObject({
    type: z.literal('engineUpdatePrompt'),
    engine: z.enum(['decart', 'cloud']),
    generation: z.number().int(),
    call: z.number().int(),
    prompt: z.string(),
    enhancePrompt: z.boolean(),
  }),
  engineRelockPose: z.strictObject({ type: z.literal('engineRelockPose'), engine: z.literal('cloud'), generation: z.number().int() }),
  demoStart: z.strictObject({
    type: z.literal('demoStart'),
    generation: z.number().int(),
    sourceStreamId: z.string().nullable(),
    paint: demoPaint,
  }),
  demoUpdate: z.strictObject({ type: z.literal('demoUpdate'), paint: demoPaint }),
  demoStop: command('demoStop'),
  voiceUnlock: command('voiceUnlock'),
  voiceStopAll: command('voiceStopAll'),
  speechCaptureStop: command('speechCaptureStop'),
  avatarVoiceStart: z.strictObject({ type: z.literal('avatarVoiceStart'), streamId: z.string(), silent: z.boolean() }),
  micMeterStart: z.strictObject({ type: z.literal('micMeterStart'), streamId: z.string() }),
  micMeterStop: command('micMeterStop'),
  peerReplaceStream: z.strictObject({ type: z.literal('peerReplaceStream'), streamId: z.string().nullable() }),
  recorderStart: z.strictObject({
    type: z.literal('recorderStart'),
    recordingId: z.string(),
    streamId: z.string(),
    mimeType: z.string(),
    timesliceMs: z.number().int().positive(),
  }),
  recorderStop: z.strictObject({ type: z.literal('recorderStop'), recordingId: z.string() }),
  recordingSave: z.strictObject({
    type: z.literal('recordingSave'),
    recordingId: z.string(),
    downloadId: z.string(),
    fileName: z.string(),
    contentType: z.string(),
    revokeAfterMs: z.number(),
  }),
  snapshotSave: z.strictObject({
    type: z.literal('snapshotSave'),
    downloadId: z.string(),
    fileName: z.string(),
    mirror: z.boolean(),
    revokeAfterMs: z.number(),
  }),
  credentialRead: command('credentialRead'),
  credentialStore: z.strictObject({ type: z.literal('credentialStore'), value: z.string() }),
  credentialForget: command('credentialForget'),
  preventDefault: command('preventDefault'),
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

const deviceSchema = z.strictObject({ deviceId: z.string(), label: z.string(), groupId: z.string() });
export type MediaDevice = z.infer<typeof deviceSchema>;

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
  isRelockingPose: z.boolean(),
  cameras: z.array(deviceSchema),
  mics: z.array(deviceSchema),
  audioOutputs: z.array(deviceSchema),
  selectedCameraId: z.string(),
  selectedMicId: z.string(),
  selectedOutputId: z.string(),
  // The raw camera is shown instead of the AI output.
  showRawView: z.boolean(),
  // The body is the Live Cam stage (else the talking-video workspace).
  showsLiveCam: z.boolean(),
  labels: z.strictObject({
    statusPill: z.strictObject({ text: z.string(), tone: z.enum(['demo', 'live', 'neutral']) }),
    fpsText: z.string(),
    latencyText: z.string(),
    stageTag: z.string(),
    liveButton: z.string(),
    startButton: z.string(),
    recordClock: z.string(),
  }),
  controls: z.strictObject({
    liveEnabled: z.boolean(),
    snapshotEnabled: z.boolean(),
    recordEnabled: z.boolean(),
    relockVisible: z.boolean(),
    relockEnabled: z.boolean(),
  }),
  account: z.strictObject({
    status: z.enum(['signedOut', 'confirming', 'signingIn', 'signedIn']),
    email: z.string(),
    error: z.string().nullable(),
    creatingAccount: z.boolean(),
    // Whether the session outlives the run; null until the credential store has answered.
    credentialStore: z.boolean().nullable(),
    // "Create account" is offered: the backend at vpsUrl has not said it takes no new accounts.
    offerSignUp: z.boolean(),
  }),
  settingsDrawer: z.strictObject({
    // Changes on every open and close, so the drawer is created anew from the settings.
    generation: z.number().int(),
    checking: z.boolean(),
    connectionResult: z.string().nullable(),
    chips: z.array(z.strictObject({ label: z.string(), active: z.boolean() })),
  }),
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
  liveEffects: z.array(
    z.strictObject({
      id: z.string(),
      name: z.string(),
      shortcut: z.string(),
      keyDigit: z.string(),
      description: z.string(),
      promptAddon: z.string(),
      swatch: z.string(),
      demoFilter: z.string(),
      demoTint: z.string(),
    }),
  ),
});
export type Catalogues = z.infer<typeof CataloguesSchema>;
