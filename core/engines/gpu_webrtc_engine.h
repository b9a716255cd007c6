#pragma once
// The GPU worker engine's choices the driver is given, and the card it names once connected.
#include <string>

#include "protocol/generated/gpu_worker.h"
#include "protocol/json.h"

namespace brivana::engines {

// Sizes, waits and texts of the driver's connect and of the picture stream's painter.
protocol::GpuWorkerPlan gpuWorkerPlan();

// The worker's card as the connected toast names it: over WebRTC the one the offer's answer
// names, else "NVIDIA GPU"; over the picture stream (asked for, or fallen back to) the one the
// health answer names, else "NVIDIA RTX 4090".
std::string gpuCardName(const Json& connectResult);

}  // namespace brivana::engines
