#include "looks/effects.h"

#include "runtime/text.h"

namespace brivana::looks {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LiveEffect, id, name, shortcut, keyDigit, description,
                                   promptAddon, swatch, demoFilter, demoTint)

const std::vector<LiveEffect>& liveEffects() {
  static const std::vector<LiveEffect> effects = {
      {"fx-none", "Natural", "Alt+0", "0", "Clean studio camera without extra style filter", "",
       "#6F7787", "none", "transparent"},
      {"fx-cyberpunk", "Cyberpunk", "Alt+1", "1",
       "Neon cyan & crimson rim lighting, futuristic city haze",
       "cyberpunk neon rim lighting, futuristic rain reflections, high contrast", "#EC4899",
       "contrast(1.25) saturate(1.45) hue-rotate(-16deg)", "rgba(236, 72, 153, 0.15)"},
      {"fx-anime", "Anime Cel", "Alt+2", "2",
       "Crisp hand-drawn anime ink outlines & vibrant cel shading",
       "modern anime cel-shaded art style, crisp ink line work, vibrant highlights", "#38BDF8",
       "contrast(1.3) saturate(1.45) brightness(1.04)", "rgba(56, 189, 248, 0.12)"},
      {"fx-pixar", "3D Toon", "Alt+3", "3", "Animated 3D feature-film shading with soft studio glow",
       "3D animated Pixar-style character rendering, soft studio rim light", "#30D158",
       "contrast(1.1) saturate(1.32) brightness(1.06)", "rgba(48, 209, 88, 0.09)"},
      {"fx-noir", "Cinema Noir", "Alt+4", "4", "High-contrast silver-gelatin monochrome drama",
       "classic black and white cinema noir lighting, dramatic chiaroscuro shadows, 35mm grain",
       "#E5E7EB", "grayscale(1) contrast(1.34) brightness(1.02)", "rgba(255, 255, 255, 0.03)"},
      {"fx-golden", "Golden Hour", "Alt+5", "5", "Warm sunset key light with anamorphic cinema bloom",
       "warm golden hour sunset lighting, rich amber highlights, cinematic shallow depth of field",
       "#F59E0B", "contrast(1.12) saturate(1.22) sepia(0.24)", "rgba(245, 158, 11, 0.14)"},
      {"fx-holo", "Hologram", "Alt+6", "6", "Translucent sci-fi optical hologram projection",
       "glowing translucent sci-fi blue hologram transmission with subtle scanlines", "#0A84FF",
       "contrast(1.22) saturate(1.4) hue-rotate(155deg) brightness(1.08)",
       "rgba(10, 132, 255, 0.2)"},
  };
  return effects;
}

const LiveEffect& effectOrDefault(std::string_view id) {
  for (const auto& e : liveEffects())
    if (e.id == id) return e;
  return liveEffects().front();
}

const LiveEffect* findEffectByDigit(std::string_view digit) {
  for (const auto& e : liveEffects())
    if (e.keyDigit == digit) return &e;
  return nullptr;
}

std::string composePrompt(std::string_view lookText, const LiveEffect* effect) {
  const std::string look(trimmed(lookText));
  if (!effect || effect->promptAddon.empty()) return look;
  return look.empty() ? effect->promptAddon : look + ", " + effect->promptAddon;
}

Json effectsToJson() { return liveEffects(); }

}  // namespace brivana::looks
