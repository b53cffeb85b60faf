#include "updates/update_state.h"

#include <gtest/gtest.h>

#include "updates/http_status.h"
#include "updates/semantic_version.h"

namespace {

using namespace updates;
using namespace updates::event;

UpdateState state(UpdatePhase phase, std::optional<std::string> version = {}, std::optional<std::string> error = {},
                  std::uint8_t percent = 0) {
  return {std::move(version), std::move(error), phase, percent};
}

TEST(UpdateReducer, EachEventMovesTheStateAsAPassReportsIt) {
  struct Case {
    const char* name;
    UpdateState before;
    UpdateEvent event;
    UpdateState after;
  };
  const auto downloading = state(UpdatePhase::Downloading, "0.4.0", std::nullopt, 35);
  const std::vector<Case> cases{
      {"checking keeps the version and clears an error", state(UpdatePhase::Failed, "0.4.0", "boom"), Checking{},
       state(UpdatePhase::Checking, "0.4.0")},
      {"available starts a download at 0", state(UpdatePhase::Checking, std::nullopt, std::nullopt, 0),
       Available{"0.4.0"}, state(UpdatePhase::Downloading, "0.4.0", std::nullopt, 0)},
      {"up to date clears the kept version", state(UpdatePhase::Checking, "0.4.0"), UpToDate{},
       state(UpdatePhase::UpToDate)},
      {"failed keeps the version and resets the percent", downloading, Failed{"cut off"},
       state(UpdatePhase::Failed, "0.4.0", "cut off", 0)},
      {"progress rounds down to a multiple of 5", downloading, Progress{99, 100},
       state(UpdatePhase::Downloading, "0.4.0", std::nullopt, 95)},
      {"progress of 4 percent shows 0", downloading, Progress{4, 100}, state(UpdatePhase::Downloading, "0.4.0")},
      {"progress past the total shows 100", downloading, Progress{500, 100},
       state(UpdatePhase::Downloading, "0.4.0", std::nullopt, 100)},
      {"progress without a total shows 0", downloading, Progress{500, std::nullopt},
       state(UpdatePhase::Downloading, "0.4.0")},
      {"progress with a total of 0 shows 0", downloading, Progress{500, 0}, state(UpdatePhase::Downloading, "0.4.0")},
      {"a huge announced size does not wrap", downloading,
       Progress{0xFFFF'FFFF'FFFF'FFF0ull, 0xFFFF'FFFF'FFFF'FFFFull},
       state(UpdatePhase::Downloading, "0.4.0", std::nullopt, 95)},
  };
  for (const auto& c : cases) EXPECT_EQ(reduce_update_state(c.before, c.event), c.after) << c.name;
}

TEST(UpdateReducer, ProgressOutsideADownloadChangesNothing) {
  for (auto phase : {UpdatePhase::Idle, UpdatePhase::Checking, UpdatePhase::UpToDate, UpdatePhase::Failed}) {
    const auto before = state(phase, "0.4.0", phase == UpdatePhase::Failed ? std::optional<std::string>("x") : std::nullopt);
    EXPECT_EQ(reduce_update_state(before, Progress{50, 100}), before);
  }
}

TEST(UpdateReducer, AGrowingDownloadChangesTheStateAtMost21Times) {
  UpdateState current = reduce_update_state({}, Available{"1.0.0"});
  int changes = 1;
  for (std::uint64_t received = 0; received <= 1000; received += 7) {
    UpdateState next = reduce_update_state(current, Progress{received, 1000});
    if (next != current) ++changes;
    current = next;
  }
  current = reduce_update_state(current, Progress{1000, 1000});
  EXPECT_EQ(current.percent, 100);
  EXPECT_LE(changes, 21);
}

TEST(UpdateCheckResult, TextsFollowThePhase) {
  struct Case {
    UpdateState state;
    UpdateCheckResult result;
  };
  const std::vector<Case> cases{
      {state(UpdatePhase::Idle), {"Brannowick is up to date", "Brannowick 0.3.5 is the newest version."}},
      {state(UpdatePhase::Checking), {"Brannowick is up to date", "Brannowick 0.3.5 is the newest version."}},
      {state(UpdatePhase::UpToDate), {"Brannowick is up to date", "Brannowick 0.3.5 is the newest version."}},
      {state(UpdatePhase::Downloading, "0.4.0", std::nullopt, 20),
       {"Downloading Brannowick 0.4.0",
        "The Brannowick menu shows the progress, and offers a restart once it is ready."}},
      {state(UpdatePhase::Downloading), {"Downloading Brannowick ", "The Brannowick menu shows the progress, and offers a restart once it is ready."}},
      {state(UpdatePhase::Failed, std::nullopt, "the feed is down"),
       {"Could not check for updates",
        "the feed is down\n\nBrannowick 0.3.5 keeps working; the shell tries again later."}},
      {state(UpdatePhase::Failed),
       {"Could not check for updates", "Unknown error\n\nBrannowick 0.3.5 keeps working; the shell tries again later."}},
  };
  for (const auto& c : cases) EXPECT_EQ(update_check_result(c.state, "0.3.5"), c.result) << c.result.message;
}

TEST(SemanticVersion, PrecedenceFollowsTheStandardsOrder) {
  // Each version ranks strictly below the next (semver.org, item 11), then some equivalences.
  const std::vector<std::string> ascending{"0.3.4",       "0.3.5-0",       "0.3.5-2",         "0.3.5-10",
                                           "0.3.5-alpha", "0.3.5-alpha.1", "0.3.5-alpha.beta", "0.3.5-beta",
                                           "0.3.5-beta.2", "0.3.5-beta.11", "0.3.5-rc.1",     "0.3.5",
                                           "0.3.6",       "0.4.0",         "0.10.0",          "1.0.0",
                                           "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(compare_precedence(*parse_semantic_version("1.0.0+build.1"), *parse_semantic_version("1.0.0+other")) == 0);
  EXPECT_TRUE(compare_precedence(*parse_semantic_version("1.0.0-1000000000000000000000"),
                                 *parse_semantic_version("1.0.0-999999999999999999999")) > 0);
  EXPECT_EQ(to_string(*parse_semantic_version("1.2.3-rc.1+b.5")), "1.2.3-rc.1+b.5");
}

TEST(DownloadStatusFailure, NamesTheStatusAndItsReasonInBackquotes) {
  EXPECT_EQ(download_status_failure(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_failure(599), "`Download request failed with status: 599 <unknown status code>`");
  EXPECT_EQ(download_status_failure(503), "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_EQ(download_status_failure(302), "`Download request failed with status: 302 Found`");
}

}  // namespace
