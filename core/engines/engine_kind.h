#pragma once
// The live video engines, by kind. Kept apart from the engine contract so the root state can
// name the engine a session runs without depending on the whole contract.

namespace brivana::engines {

enum class EngineKind { Demo, Decart, Cloud, Gpu, Simli };

}  // namespace brivana::engines
