#pragma once
// The provider flags a backend session grants, by the names the backend sends them under. The
// studio reads them and the reference backend writes them from this one list.
#include <span>

#include "protocol/generated/preferences.h"
#include "protocol/json.h"

namespace brivana::backend {

struct ProviderFlagField {
  const char* name;
  bool protocol::ProviderFlags::*field;
  // Turned on by a vendor key in the backend's configuration (the GPU worker's is its address).
  bool byVendorKey;
};
std::span<const ProviderFlagField> providerFlagFields();

// Flags the backend leaves out, or sends as anything but true, count as false.
protocol::ProviderFlags providerFlagsFromJson(const Json& json);

}  // namespace brivana::backend
