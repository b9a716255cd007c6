#include "backend/provider_flags.h"

namespace brivana::backend {

using protocol::ProviderFlags;

namespace {
constexpr ProviderFlagField kFields[] = {
    {"decart", &ProviderFlags::decart, true},         {"openai", &ProviderFlags::openai, true},
    {"gemini", &ProviderFlags::gemini, true},         {"cartesia", &ProviderFlags::cartesia, true},
    {"elevenlabs", &ProviderFlags::elevenlabs, true}, {"fal", &ProviderFlags::fal, true},
    {"simli", &ProviderFlags::simli, true},           {"personalive", &ProviderFlags::personalive, false},
    {"seedVc", &ProviderFlags::seedVc, true},
};
}  // namespace

std::span<const ProviderFlagField> providerFlagFields() { return kFields; }

ProviderFlags providerFlagsFromJson(const Json& json) {
  ProviderFlags flags;
  if (!json.is_object()) return flags;
  for (const auto& f : kFields) {
    auto it = json.find(f.name);
    flags.*f.field = it != json.end() && it->is_boolean() && it->get<bool>();
  }
  auto model = json.find("falLiveModel");
  if (model != json.end() && model->is_string() && !model->get<std::string>().empty())
    flags.falLiveModel = model->get<std::string>();
  return flags;
}

}  // namespace brivana::backend
