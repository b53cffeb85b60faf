/*
 * Checks the bookkeeping around tabs. Numbers become labels, a header's label leads back to its
 * tab, and the current tab is chosen from the records. The last address is written as a small JSON
 * object and read back, and the agenda's age decides whether it is refreshed.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plan/agenda_refresh.h"
#include "plan/last_url.h"
#include "plan/tabs.h"

namespace plan {
namespace {

using namespace std::chrono_literals;

// The last number is the largest 32-bit unsigned value, which must not print as negative or be
// cut.
TEST(Labels, NumberedFromTheSharedCounter) {
  EXPECT_EQ(tab_label(1), "tab-1");
  EXPECT_EQ(header_label(1), "header-1");
  EXPECT_EQ(popup_label(2), "popup-2");
  EXPECT_EQ(tab_label(4294967295u), "tab-4294967295");
}

// The prefix is swapped and the rest is copied without being read as a number, so "07" keeps its
// zero and an empty rest is accepted.
TEST(TabLabelForHeader, KeepsTheRestOfTheLabelVerbatim) {
  EXPECT_EQ(tab_label_for_header("header-7"), "tab-7");
  EXPECT_EQ(tab_label_for_header("header-x"), "tab-x");
  EXPECT_EQ(tab_label_for_header("header-07"), "tab-07");
  EXPECT_EQ(tab_label_for_header("header-"), "tab-");
  for (const char* other : {"tab-7", "Header-7", "header7", "xheader-7", "popup-3", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(tab_label_for_header(other));
  }
}

// A minimal record: the lookup works on a type defined here and needs just its label.
struct Record {
  std::string label;
};

// Newest means last in the list. An active label without a record, such as a closed tab's or the
// mere prefix "tab-", falls back to it, and an empty list gives nothing even when an active label
// is passed.
TEST(CurrentTabLabel, ActiveWhenItHasARecordElseNewest) {
  const std::vector<Record> tabs = {{"tab-1"}, {"tab-3"}, {"tab-4"}};
  EXPECT_EQ(current_tab_label(tabs, "tab-3"), "tab-3");
  EXPECT_EQ(current_tab_label(tabs, "tab-2"), "tab-4");
  EXPECT_EQ(current_tab_label(tabs, "tab-"), "tab-4");
  EXPECT_EQ(current_tab_label(tabs, std::nullopt), "tab-4");
  EXPECT_EQ(current_tab_label(std::vector<Record>{}, "tab-1"), std::nullopt);
}

// A lone 0xc3 starts a two-byte UTF-8 sequence that never ends, so no text is produced.
TEST(LastUrlJson, WritesOneCompactMember) {
  EXPECT_EQ(last_url_json("https://studio.example/board?x=1&y=\"2\""),
            R"({"url":"https://studio.example/board?x=1&y=\"2\""})");
  EXPECT_EQ(last_url_json("https://studio.example/ümlaut"), R"({"url":"https://studio.example/ümlaut"})");
  EXPECT_FALSE(last_url_json("https://studio.example/\xc3"));
}

// Quotes and backslashes are escaped on writing and must come back unescaped.
TEST(ReadLastUrl, ReadsWhatWasWritten) {
  for (const char* address : {"https://studio.example/board", "https://studio.example/a\\b\"c",
                              "https://studio.example/日本"}) {
    SCOPED_TRACE(address);
    auto text = last_url_json(address);
    ASSERT_TRUE(text);
    EXPECT_EQ(read_last_url(*text), address);
  }
}

// Extra members and whitespace are accepted, and an empty address is returned as an empty string,
// not as a missing one. A cut-off object, trailing text, another type or invalid UTF-8 gives
// nullopt.
TEST(ReadLastUrl, TakesOnlyAStringMemberOfATopLevelObject) {
  EXPECT_EQ(read_last_url(R"({"url":"https://studio.example/","extra":[1,2]})"),
            "https://studio.example/");
  EXPECT_EQ(read_last_url(" {\n \"url\" : \"https://studio.example/\" }\n"),
            "https://studio.example/");
  EXPECT_EQ(read_last_url(R"({"url":""})"), "");
  for (const char* text : {"", "not json", R"({"url":"https://studio.example/")",
                           R"({"url":"https://studio.example/"} trailing)", R"({"url":42})",
                           R"({"url":null})", R"({"url":["https://studio.example/"]})",
                           R"({"href":"https://studio.example/"})", R"(["https://studio.example/"])",
                           R"("https://studio.example/")", "{\"url\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_last_url(text), std::nullopt);
  }
}

// The age is cut to whole seconds before it is compared: 30.999 s counts as 30 and is still fresh,
// 31 s is due. A negative age after a clock change counts as fresh, and a failed refresh is due at
// any age.
TEST(AgendaRefreshDue, UnlessASuccessfulRefreshIsAtMostThirtyWholeSecondsOld) {
  const auto refreshed = std::chrono::system_clock::time_point{} + 1000000s;
  struct Case {
    const char* name;
    std::optional<std::chrono::system_clock::time_point> updated_at;
    bool status_ok;
    std::chrono::system_clock::duration age;
    bool due;
  };
  const Case cases[] = {
      {"never refreshed", std::nullopt, true, 0s, true},
      {"last refresh failed", refreshed, false, 1s, true},
      {"just refreshed", refreshed, true, 0s, false},
      {"exactly thirty seconds", refreshed, true, 30s, false},
      {"thirty and a fraction", refreshed, true, 30s + 999ms, false},
      {"thirty-one seconds", refreshed, true, 31s, true},
      {"clock went backwards", refreshed, true, -3600s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agenda_refresh_due(c.updated_at, c.status_ok, refreshed + c.age), c.due);
  }
}

}  // namespace
}  // namespace plan
