// Room codes as people type them.
#include <gtest/gtest.h>

#include "peer/room_code.h"

namespace brivana::peer {
namespace {

TEST(RoomCode, TypedCodesAreTrimmedUpperCasedAndAnyVisibleTextUpToTwelveCharacters) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" ab3d \n", "AB3D"},
      {" room10 ", "ROOM10"},  // outside the generated alphabet, still a code two people can agree on
      {"room-10!", "ROOM-10!"},
      {"ABCDEFGHJKLM", "ABCDEFGHJKLM"},
      {"ABCDEFGHJKLMN", std::nullopt},
      {"äbcd", "äBCD"},                              // only ASCII letters change case
      {"ÄÄÄÄÄÄÄÄÄÄÄÄ", "ÄÄÄÄÄÄÄÄÄÄÄÄ"},              // twelve characters, 24 bytes
      {"ÄÄÄÄÄÄÄÄÄÄÄÄÄ", std::nullopt},
      {"AB CD", std::nullopt},
      {"AB\u00A0CD", std::nullopt},                  // no-break space
      {"AB\u3000", std::nullopt},                    // ideographic space
      {std::string("AB\x01", 3), std::nullopt},
      {std::string("AB\x7F", 3), std::nullopt},
      {"\xC3", std::nullopt},                        // cut-off UTF-8
      {"\xC0\x80", std::nullopt},                    // overlong
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(normaliseRoomCode(typed), expected) << typed;
}

TEST(RoomCode, EveryGeneratedCodeIsItsOwnNormalForm) {
  SeededRandom random;
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    random.reseed(seed);
    const std::string code = generateRoomCode(random);
    EXPECT_EQ(normaliseRoomCode(code), code);
  }
}

}  // namespace
}  // namespace brivana::peer
