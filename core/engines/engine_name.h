#pragma once
// The live video engines by name: the protocol's engine names, declared once in the schema and
// shared with every side that names an engine.
#include "protocol/generated/live_session.h"

namespace brivana::engines {

using protocol::EngineName;

}  // namespace brivana::engines
