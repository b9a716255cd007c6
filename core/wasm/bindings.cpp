// The core as the interface sees it: JSON events in, JSON commands out.
#include <emscripten/bind.h>

#include "looks/backgrounds.h"
#include "looks/effects.h"
#include "looks/frame_kernel.h"
#include "protocol/protocol.h"
#include "studio/text_core.h"
#include "voice/catalogue.h"

namespace {

// The painter's frames in the module's memory: the shell copies a camera frame into `input`,
// has it painted into `output` with the look's colour program and puts that on its canvas.
// A view handed out is good until the memory next grows; the shell asks for one each frame.
class FrameLook {
 public:
  // The program as the paint model carries it (a JSON array of 20-number arrays).
  void setProgram(const std::string& programJson) {
    auto parsed = brivana::parseJson(programJson);
    brivana::looks::ColourProgram program;
    if (parsed && parsed->is_array())
      for (const auto& step : *parsed) program.push_back(step.get<brivana::looks::ColourMatrix>());
    kernel_ = brivana::looks::FrameKernel(program);
  }
  emscripten::val input(size_t bytes) { return view(input_, bytes); }
  emscripten::val output(size_t bytes) { return view(output_, bytes); }

  void paintRgba(size_t pixelCount) {
    kernel_.applyToRgba(output_.data(), std::min(pixelCount, output_.size() / 4));
  }
  // The frame's planes as they lie in `input` (NV12: u and v offsets one byte apart in the
  // UV plane, chromaStep 2). False, and nothing painted, when a plane lies outside `input`.
  bool paintYuv420(int width, int height, size_t yOffset, int yStride, size_t uOffset, int uStride,
                   size_t vOffset, int vStride, int chromaStep, bool bt709, bool fullRange) {
    // Every sample read, the last one of the last row included, lies inside `input`.
    const auto fits = [&](size_t offset, int stride, int rows, int lastIndex) {
      return lastIndex < stride &&
             offset + static_cast<size_t>(stride) * (rows - 1) + lastIndex < input_.size();
    };
    if (width <= 0 || height <= 0 || chromaStep < 1) return false;
    const int chromaRows = (height + 1) / 2;
    const int lastChroma = (width - 1) / 2 * chromaStep;
    if (!fits(yOffset, yStride, height, width - 1) || !fits(uOffset, uStride, chromaRows, lastChroma) ||
        !fits(vOffset, vStride, chromaRows, lastChroma))
      return false;
    const size_t rgbaBytes = static_cast<size_t>(width) * height * 4;
    if (output_.size() < rgbaBytes) output_.resize(rgbaBytes);
    const brivana::looks::Yuv420Frame frame{width,   height,  input_.data() + yOffset,
                                            input_.data() + uOffset, input_.data() + vOffset,
                                            yStride, uStride, vStride, chromaStep};
    const auto toRgb = brivana::looks::yuvToRgb(
        bt709 ? brivana::looks::YuvMatrix::Bt709 : brivana::looks::YuvMatrix::Bt601, fullRange);
    kernel_.applyToYuv420(frame, toRgb, output_.data());
    return true;
  }

 private:
  static emscripten::val view(std::vector<uint8_t>& buffer, size_t bytes) {
    if (buffer.size() < bytes) buffer.resize(bytes);
    return emscripten::val(emscripten::typed_memory_view(bytes, buffer.data()));
  }
  brivana::looks::FrameKernel kernel_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
};

// The core with the bulk-data entry points beside dispatch: sample blocks go in as typed arrays
// copied once into the module's memory, blobs come out as views of it.
class StudioCore {
 public:
  std::string dispatch(const std::string& eventJson) { return core_.dispatch(eventJson); }
  std::string viewModel() const { return core_.viewModel(); }
  double revision() const { return core_.revision(); }

  // `samples` is a Float32Array (phraseAudio) or an Int16Array (avatarPcm16).
  std::string dispatchSamples(const std::string& infoJson, const emscripten::val& samples) {
    const size_t count = samples["length"].as<size_t>();
    if (samples.instanceof(emscripten::val::global("Int16Array"))) {
      pcm16_.resize(count);
      emscripten::val(emscripten::typed_memory_view(count, pcm16_.data())).call<void>("set", samples);
      return core_.dispatchSamples(infoJson, {}, pcm16_);
    }
    floats_.resize(count);
    emscripten::val(emscripten::typed_memory_view(count, floats_.data())).call<void>("set", samples);
    return core_.dispatchSamples(infoJson, floats_, {});
  }
  // An event with a Uint8Array beside it (an encoded picture), copied once into the module.
  std::string dispatchBytes(const std::string& eventJson, const emscripten::val& bytes) {
    const size_t count = bytes["length"].as<size_t>();
    bytes_.resize(count);
    emscripten::val(emscripten::typed_memory_view(count, bytes_.data())).call<void>("set", bytes);
    auto commands = core_.dispatchBytes(eventJson, bytes_);
    bytes_.clear();
    bytes_.shrink_to_fit();
    return commands;
  }
  // A Uint8Array over the blob's bytes in the module's memory, good until the next call into
  // the core; null when the core holds no blob by that id.
  emscripten::val blobBytes(const std::string& id) const {
    const brivana::Blob* blob = core_.blob(id);
    if (!blob) return emscripten::val::null();
    return emscripten::val(emscripten::typed_memory_view(blob->bytes.size(), blob->bytes.data()));
  }

 private:
  brivana::TextCore core_;
  std::vector<float> floats_;
  std::vector<int16_t> pcm16_;
  std::vector<uint8_t> bytes_;
};

// The program of a filter text as the paint model carries it, "null" when it has none.
std::string colourProgram(const std::string& filter) {
  const auto program = brivana::looks::colourProgram(filter);
  return program ? brivana::jsonText(brivana::Json(*program)) : "null";
}

std::string catalogues() {
  auto tables = brivana::voice::cataloguesToJson();
  tables["liveEffects"] = brivana::looks::effectsToJson();
  tables.update(brivana::looks::backgroundsToJson());
  return brivana::jsonText(tables);
}
std::string contractSamples() { return brivana::jsonText(brivana::protocol::contractSamples()); }

}  // namespace

EMSCRIPTEN_BINDINGS(brivana_core) {
  emscripten::class_<StudioCore>("StudioCore")
      .constructor<>()
      .function("dispatch", &StudioCore::dispatch)
      .function("dispatchSamples", &StudioCore::dispatchSamples)
      .function("dispatchBytes", &StudioCore::dispatchBytes)
      .function("blobBytes", &StudioCore::blobBytes)
      .function("viewModel", &StudioCore::viewModel)
      .function("revision", &StudioCore::revision);
  emscripten::class_<FrameLook>("FrameLook")
      .constructor<>()
      .function("setProgram", &FrameLook::setProgram)
      .function("input", &FrameLook::input)
      .function("output", &FrameLook::output)
      .function("paintRgba", &FrameLook::paintRgba)
      .function("paintYuv420", &FrameLook::paintYuv420);
  emscripten::function("colourProgram", &colourProgram);
  emscripten::function("catalogues", &catalogues);
  emscripten::function("contractSamples", &contractSamples);
}
