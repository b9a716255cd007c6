// Base64 clips, WAV output and the text that reaches speech. Base64 that decodes says its size
// from its length alone (the 413 answer relies on it) and decodes within any limit that size fits;
// speech text is cut into pieces that keep every character, break no UTF-8 sequence and respect
// the piece size; the voice chosen for any request is one espeak-ng can take.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "encoding.h"
#include "speech.h"
#include "voice_store.h"

namespace {

using namespace brivana::server;

void checkBase64(const std::string& text) {
  const auto decoded = base64Decode(text, VoiceStore::kMaxClipBytes);
  const std::size_t claimed = base64DecodedSize(text);
  if (!decoded) {
    if (claimed > 0 && base64Decode(text, claimed)) std::abort();
    return;
  }
  if (decoded->size() != claimed) std::abort();
  if (!base64Decode(text, claimed) || (claimed > 0 && base64Decode(text, claimed - 1))) std::abort();
  if (base64Decode(base64Encode(decoded->data(), decoded->size()), claimed) != decoded) std::abort();
}

std::string withoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out.push_back(c);
  return out;
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Text reaches speech from JSON strings, which are always UTF-8.
bool isUtf8(const std::string& text) {
  try {
    nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

void checkSpeechPieces(const std::string& text, std::size_t maxBytes) {
  std::string joined;
  for (const auto& piece : speechPieces(text, maxBytes)) {
    if (piece.empty() || piece.size() > std::max<std::size_t>(maxBytes, 8)) std::abort();
    if (continuationByte(piece.front())) std::abort();
    joined += piece;
  }
  if (withoutBlanks(joined) != withoutBlanks(text)) std::abort();
}

void checkVoice(const std::string& text) {
  for (const char* gender : {"", "female", "male"}) {
    const VoiceSpec voice = chooseVoice({text, text, gender});
    if (voice.language.empty() || voice.variant.empty() || voice.pitch < 0 || voice.pitch > 100 || voice.range < 0 ||
        voice.range > 100 || voice.rate < 80 || voice.rate > 450)
      std::abort();
  }
  VoiceStore::extensionFor(text);
}

void checkWav(const std::string& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::int16_t(std::uint8_t(bytes[2 * i]) | std::uint8_t(bytes[2 * i + 1]) << 8);
  if (encodeWav(samples, 22050).size() != 44 + 2 * samples.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkBase64(text);
  if (isUtf8(text))
    for (std::size_t maxBytes : {std::size_t(8), std::size_t(16), SpeechEngine::kPieceBytes}) checkSpeechPieces(text, maxBytes);
  checkVoice(text);
  checkWav(text);
  return 0;
}
