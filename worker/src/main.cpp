#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "access_token.h"
#include "device.h"
#include "worker_server.h"

using namespace brivana::worker;

namespace {

constexpr const char* kUsage =
    "usage: brivana-worker [--host 127.0.0.1] [--port 8788] [--token-file FILE] [--cascades DIR] "
    "[--webrtc] [--no-ws-fast-path]\n"
    "  --host      address to listen on (0.0.0.0 to serve other machines)\n"
    "  --port      port to listen on; 0 picks a free one\n"
    "  --token-file  the access token every request must carry, readable by its owner only\n"
    "              (default $XDG_DATA_HOME/app.brivana.studio/worker/token); the studio's\n"
    "              backend hands the same out as \"gpuWorkerToken\"\n"
    "  --cascades  folder of OpenCV's Haar cascades (default /usr/share/opencv4/haarcascades)\n"
    "  --webrtc    answer the studio's WebRTC offer (health then leaves the choice to the studio)\n"
    "  --no-ws-fast-path  health no longer asks for the picture stream: the studio offers WebRTC\n"
    "              first, is refused, and falls back to the stream\n";

}  // namespace

int main(int argc, char** argv) {
  WorkerServerConfig config;
  bool wsFastPath = true;
  bool webrtc = false;
  auto tokenFile = defaultTokenFile();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--no-ws-fast-path" || arg == "--webrtc") {
      wsFastPath = false;
      webrtc = webrtc || arg == "--webrtc";
      continue;
    }
    if (i + 1 >= args.size() ||
        (arg != "--host" && arg != "--port" && arg != "--cascades" && arg != "--token-file")) {
      std::fprintf(stderr, "brivana-worker: unknown or incomplete option \"%s\"\n%s", arg.c_str(),
                   kUsage);
      return 2;
    }
    const auto& value = args[++i];
    if (arg == "--host") {
      config.host = value;
    } else if (arg == "--cascades") {
      config.cascadeDir = value;
    } else if (arg == "--token-file") {
      tokenFile = value;
    } else {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "brivana-worker: --port needs a number from 0 to 65535\n");
        return 2;
      }
      config.port = static_cast<std::uint16_t>(port);
    }
  }

  auto access = readTokenFile(tokenFile);
  if (access.token.empty()) {
    std::fprintf(stderr, "brivana-worker: %s\n", access.error.c_str());
    return 2;
  }
  config.token = std::move(access.token);

  fitOpenCvThreads();
  try {
    StudioSession session;
    const auto device = deviceName();
    WorkerApi api(session, device, config.cascadeDir);
    api.setWsFastPath(wsFastPath);
    std::optional<WebRtcPeers> peers;
    if (webrtc) {
      if (!WebRtcPeers::available())
        throw std::runtime_error(
            "--webrtc needs GStreamer's webrtcbin, nice and vpx plugins (scripts/install-deps.sh)");
      peers.emplace(session, config.cascadeDir);
      api.setWebRtc(&*peers);
    }
    WorkerServer server(config, api, session);
    const auto port = server.listen();
    server.stopOnSignals();
    std::fprintf(stderr, "brivana-worker listening on http://%s:%u (%s)\n", config.host.c_str(),
                 unsigned(port), device.c_str());
    std::fprintf(stderr, "brivana-worker: requests must carry the access token of %s\n",
                 tokenFile.c_str());
    server.run();
    std::fprintf(stderr, "brivana-worker stopped\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brivana-worker: %s\n", e.what());
    return 1;
  }
  return 0;
}
