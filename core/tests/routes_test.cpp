// Ids of requests and timers, and the table that brings each answer back to its owner.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "runtime/routes.h"

namespace brivana {
namespace {

TEST(RouteId, ReadsOwnerAndSequenceAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::uint64_t>> expected;
  } cases[] = {
      {"account:3", std::pair{"account", 3}},
      {"a:b:12", std::pair{"a:b", 12}},  // the sequence is after the last colon
      {"account", std::nullopt},
      {":3", std::nullopt},
      {"account:", std::nullopt},
      {"account:3x", std::nullopt},
      {"account:-3", std::nullopt},
      {"account:99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = RouteId::parse(c.text);
    ASSERT_EQ(id.has_value(), c.expected.has_value()) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->owner, c.expected->first) << c.text;
    EXPECT_EQ(id->sequence, c.expected->second) << c.text;
    EXPECT_EQ(id->text(), c.text);
  }
}

TEST(Routes, HandsEachAnswerToItsOwnerWithItsSequence) {
  Routes<int> routes;
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  routes.own("a", [&](std::uint64_t n, const int& v) { seen.push_back({"a" + std::to_string(v), n}); });
  routes.own("b", [&](std::uint64_t n, const int& v) { seen.push_back({"b" + std::to_string(v), n}); });
  const std::string a1 = routes.next("a"), a2 = routes.next("a"), b1 = routes.next("b");
  EXPECT_EQ(a2, "a:2");
  EXPECT_TRUE(routes.deliver(a1, 10));
  EXPECT_TRUE(routes.deliver(b1, 20));
  EXPECT_FALSE(routes.deliver("c:1", 30));
  EXPECT_FALSE(routes.deliver("no id", 40));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"a10", 1}, {"b20", 1}}));

  EXPECT_FALSE(routes.isNewest("a", 1));
  EXPECT_TRUE(routes.isNewest("a", 2));
  routes.supersede("a");
  EXPECT_FALSE(routes.isNewest("a", 2));
  EXPECT_TRUE(routes.isNewest("b", 1));  // owners count apart
}

TEST(Routes, AnswersNobodyAskedForAreLoggedNotActedOn) {
  testing::FakeShell shell;
  shell.start();
  const auto before = shell.app.viewModel();
  shell.send(protocol::HttpResponse{"health-1", 200, R"({"ok":true})", false});
  shell.send(protocol::TimerFired{"record-clock"});
  shell.send(protocol::HttpResponse{"connectionCheck:99", 200, R"({"ok":true})", false});
  EXPECT_EQ(shell.app.viewModel(), before);
  std::vector<std::string> warnings;
  for (const auto& log : shell.all<protocol::Log>()) warnings.push_back(log.message);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "answer to an unknown request: health-1"), warnings.end());
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "timer without an owner: record-clock"), warnings.end());
}

}  // namespace
}  // namespace brivana
