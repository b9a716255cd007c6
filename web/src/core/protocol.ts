// The shell's half of the core protocol: the events it sends, the commands it runs and the view
// model it renders. Every kind is declared once, in core/protocol/schema/*.json; the build
// generates ./generated/protocol.ts from it (npm run gen:protocol) as it generates the core's C++
// types, and contract.test.ts checks the two sides against each other.
import { z } from 'zod';
import { CommandSchemas, EventSchemas } from './generated/protocol';

export * from './generated/protocol';

export type StudioEvent = { [K in keyof typeof EventSchemas]: z.infer<(typeof EventSchemas)[K]> }[keyof typeof EventSchemas];
export type Command = { [K in keyof typeof CommandSchemas]: z.infer<(typeof CommandSchemas)[K]> }[keyof typeof CommandSchemas];
export type CommandOf<T extends Command['type']> = Extract<Command, { type: T }>;
// An event as a caller writes it: the dispatcher stamps the times.
export type EventInput = StudioEvent extends infer E ? (E extends StudioEvent ? Omit<E, 'now' | 'wallNow'> : never) : never;

// The catalogues are no message: the core hands them over once, at load.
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
      thumbnailUrl: z.string(),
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
  backgroundCategories: z.array(z.strictObject({ id: z.string(), label: z.string() })),
  virtualBackgrounds: z.array(
    z.strictObject({ id: z.string(), name: z.string(), category: z.string(), swatch: z.string(), prompt: z.string() }),
  ),
});
export type Catalogues = z.infer<typeof CataloguesSchema>;
