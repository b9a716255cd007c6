// Per-picture cost of the worker's modes, next to a bare counterpart (the WebP decode of the same
// picture and the encode of one of the answer's size), and the round trip of one picture over the
// stream on loopback. Prints median and p95 in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <opencv2/imgproc.hpp>

#include "device.h"
#include "fixtures.h"
#include "webrtc_offerer.h"
#include "webrtc_peer.h"
#include "worker_server.h"

using namespace brivana::worker;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double median = 0, p95 = 0;
};

Figures figuresOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

Figures timeEach(int rounds, const std::function<void()>& once) {
  for (int i = 0; i < 5; ++i) once();  // caches, the tracker's first full search
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return figuresOf(ms);
}

// The studio's camera picture at a width: the room with a face, 16:9, encoded as the studio does.
std::string cameraWebp(int width) {
  const cv::Size size(width, width * 9 / 16);
  const int side = size.height * 5 / 6;
  return encodeWebp(
      fixtures::cameraPicture("marcus", {(size.width - side) / 2, size.height / 10}, side, size),
      width == 320 ? 62 : 72);
}

std::shared_ptr<const Avatar> avatar() {
  auto a = std::make_shared<Avatar>();
  a->picture = fixtures::loadPortrait("elena");
  a->face = FaceFinder().find(a->picture);
  return a;
}

void printRow(const char* what, int width, const Figures& f, const Figures& bare) {
  std::printf(
      "%-13s %4d px  median %6.2f ms  p95 %6.2f ms  (%5.1f pictures/s)   bare decode+encode %5.2f "
      "ms  ratio %4.1fx\n",
      what, width, f.median, f.p95, 1000 / f.median, bare.median, f.median / bare.median);
}

// One picture out and its answer back, over a real socket, as the studio's stream does it.
Figures roundTrip(int width, Mode mode, int rounds) {
  namespace beast = boost::beast;
  namespace net = boost::asio;
  StudioSession session;
  session.setMode(mode);
  session.setAvatar(avatar());
  WorkerApi api(session, "bench", kDefaultCascadeDir);
  WorkerServerConfig config;
  config.port = 0;
  config.token = "bench-token-0123456789";
  config.logRequests = false;
  WorkerServer server(config, api, session);
  const auto port = server.listen();
  std::thread serving([&] { server.run(); });

  net::io_context ioc;
  beast::websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), port});
  // As browsers do for WebSockets: Nagle would hold the picture's last segment for the worker's
  // delayed ACK.
  beast::get_lowest_layer(ws).socket().set_option(net::ip::tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/ws/stream?token=" + config.token);
  ws.binary(true);
  const auto picture = cameraWebp(width);
  beast::flat_buffer buffer;
  const auto figures = timeEach(rounds, [&] {
    ws.write(net::buffer(picture));
    ws.read(buffer);
    buffer.consume(buffer.size());
  });
  ws.close(beast::websocket::close_code::normal);
  server.stop();
  serving.join();
  return figures;
}

// Pictures a second that come back over WebRTC on loopback while the offerer sends a camera picture
// of `size` at `fps`; without an avatar the worker only draws its notice, the bare counterpart.
double webrtcRate(cv::Size size, int fps, bool withAvatar) {
  StudioSession session;
  session.setMode(Mode::faceswap_hd);
  if (withAvatar) session.setAvatar(avatar());
  WebRtcPeers peers(session, kDefaultCascadeDir);
  const int side = size.height * 5 / 6;
  fixtures::Offerer studio(
      fixtures::cameraPicture("marcus", {(size.width - side) / 2, size.height / 10}, side, size),
      fps);
  const auto answer = peers.answer(studio.offer());
  if (answer.sdp.empty() || !studio.accept(answer.sdp)) return 0;
  for (int i = 0; i < 500 && studio.pictures == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first key frames
  const int before = studio.pictures;
  constexpr int kSeconds = 5;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const double rate = double(studio.pictures - before) / kSeconds;
  peers.close(answer.sessionId);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100;
  fitOpenCvThreads();  // as the worker does
  std::printf("worker on %s, %d pictures each\n", deviceName().c_str(), rounds);
  const auto portrait = avatar();
  const float answerQuality = WorkerServerConfig{}.answerQuality;
  for (const int width : {320, 640}) {
    const auto bytes = cameraWebp(width);
    const cv::Mat camera = decodeWebp(bytes, {}).bgr;
    for (const Mode mode : {Mode::faceswap_hd, Mode::liveportrait}) {
      PictureProcessor processor{FaceFinder()};
      const auto full = timeEach(rounds, [&] {
        encodeWebp(processor.process(decodeWebp(bytes, {}).bgr, mode, portrait), answerQuality);
      });
      // The bare counterpart decodes the same picture and encodes one of the answer's size.
      cv::Mat answerSized;
      cv::resize(
          camera, answerSized,
          mode == Mode::liveportrait ? livePortraitSize(camera.size(), *portrait) : camera.size());
      const auto bare = timeEach(rounds, [&] {
        decodeWebp(bytes, {});
        encodeWebp(answerSized, answerQuality);
      });
      printRow(modeName(mode), width, full, bare);
    }
  }
  std::printf(
      "stream round trip on loopback (send, process, answer), the studio's width per mode:\n");
  for (const auto& [mode, width] :
       {std::pair{Mode::faceswap_hd, 640}, std::pair{Mode::liveportrait, 320}}) {
    const auto f = roundTrip(width, mode, rounds);
    std::printf("%-13s %4d px  median %6.2f ms  p95 %6.2f ms\n", modeName(mode), width, f.median,
                f.p95);
  }
  if (WebRtcPeers::available()) {
    std::printf(
        "WebRTC on loopback, the camera track sent by a GStreamer peer on the same cores, pictures "
        "back a second:\n");
    for (const auto& [size, fps] :
         {std::pair{cv::Size(1280, 720), 30}, std::pair{cv::Size(1920, 1080), 30}}) {
      const double swapped = webrtcRate(size, fps, true), bare = webrtcRate(size, fps, false);
      std::printf(
          "camera %4dx%-4d at %d fps  faceswap_hd %5.1f/s   bare (notice only) %5.1f/s  ratio "
          "%4.2f\n",
          size.width, size.height, fps, swapped, bare, bare > 0 ? swapped / bare : 0.0);
    }
  }
  return 0;
}
