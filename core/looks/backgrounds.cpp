#include "looks/backgrounds.h"

namespace brivana::looks {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(BackgroundCategory, id, label)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(VirtualBackground, id, name, category, swatch, prompt)

const std::vector<BackgroundCategory>& backgroundCategories() {
  static const std::vector<BackgroundCategory> categories = {
      {"office", "Office"}, {"house", "House"}, {"room", "Room"}, {"luxury", "Luxury"}};
  return categories;
}

const std::vector<VirtualBackground>& virtualBackgrounds() {
  static const std::vector<VirtualBackground> rooms = {
      {"bg-exec-office", "Executive Office", "office", "#3B5998",
       "a modern executive corner office with dark walnut shelving, soft architectural lighting, and "
       "floor-to-ceiling city skyline windows gently out of focus"},
      {"bg-glass-boardroom", "Glass Boardroom", "office", "#4B6B8A",
       "a sleek modern corporate glass office boardroom with clean daylight, subtle architectural wood "
       "paneling, and soft depth-of-field bokeh"},
      {"bg-home-desk", "Home Office Desk", "office", "#6B7280",
       "a tidy contemporary home office with warm bookshelf lighting, indoor greenery, framed minimalist "
       "art, and soft natural daylight"},
      {"bg-modern-living", "Modern Living Room", "house", "#B48A60",
       "a bright upscale modern living room with warm neutral sofa, recessed ceiling glow, indoor plants, "
       "and sunlit sheer curtains"},
      {"bg-sunlit-loft", "Sunlit Loft", "house", "#C97B4B",
       "a stylish architectural apartment loft with warm exposed brick, tall industrial windows, and soft "
       "golden afternoon light"},
      {"bg-podcast-den", "Warm Studio Den", "house", "#8B5CF6",
       "a cozy modern creator studio den with wooden acoustic wall slats, warm amber practical lamp glow, "
       "and subtle depth blur"},
      {"bg-minimal-bedroom", "Minimalist Bedroom", "room", "#7C8594",
       "a clean minimalist modern bedroom with soft neutral linen tones, warm bedside lamp glow, and tidy "
       "hotel-grade interior styling"},
      {"bg-arch-wall", "Architectural Wall", "room", "#4A5568",
       "a refined matte architectural plaster room interior with soft directional studio window light and "
       "subtle shadows"},
      {"bg-studio-blur", "Soft Studio Blur", "room", "#374151",
       "a clean softly blurred dark neutral studio backdrop with gentle creamy bokeh and flattering key "
       "lighting"},
      {"bg-penthouse", "Luxury Penthouse", "luxury", "#D4AF37",
       "a panoramic luxury high-rise penthouse lounge at dusk with marble accents, warm recessed gold "
       "lighting, and glittering city skyline bokeh"},
      {"bg-hotel-suite", "Five-Star Suite", "luxury", "#A67C52",
       "a five-star luxury boutique hotel suite interior with warm cream drapery, designer brass sconces, "
       "and refined dark wood trim"},
      {"bg-yacht-lounge", "Private Yacht Lounge", "luxury", "#0EA5E9",
       "a sleek luxury superyacht interior cabin lounge with polished teak panels, cream leather, and "
       "sunlit ocean horizon outside the windows"},
  };
  return rooms;
}

const BackgroundCategory* findBackgroundCategory(std::string_view id) {
  for (const auto& c : backgroundCategories())
    if (c.id == id) return &c;
  return nullptr;
}

const VirtualBackground* findBackground(std::string_view id) {
  for (const auto& b : virtualBackgrounds())
    if (b.id == id) return &b;
  return nullptr;
}

const VirtualBackground& backgroundOrDefault(std::string_view id) {
  const auto* found = findBackground(id);
  return found ? *found : virtualBackgrounds().front();
}

Json backgroundsToJson() {
  return {{"backgroundCategories", backgroundCategories()}, {"virtualBackgrounds", virtualBackgrounds()}};
}

}  // namespace brivana::looks
