#include "pcm_block.h"

#include <QByteArray>

namespace brivana::host {

std::optional<std::vector<int16_t>> decodePcmBlock(const QString& base64) {
  // Rejected on the text's length before any decoding, so an oversized block costs nothing.
  constexpr qsizetype kMaxBase64 = (kMaxPcmBlockSamples * 2 + 2) / 3 * 4;
  if (base64.size() > kMaxBase64) return std::nullopt;
  const auto decoded =
      QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() % 2 != 0) return std::nullopt;
  const QByteArray& bytes = decoded.decoded;
  std::vector<int16_t> samples(static_cast<size_t>(bytes.size() / 2));
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<uint8_t>(bytes[static_cast<qsizetype>(2 * i)]);
    const auto high = static_cast<uint8_t>(bytes[static_cast<qsizetype>(2 * i + 1)]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
  return samples;
}

}  // namespace brivana::host
