/*
 * Checks the plan functions behind a tab's header bar, without a browser or window. A PageSnapshot
 * and the policy's title and host become a HeaderState, header_changed compares that with the last
 * pushed state, and the state is then turned into JSON and wrapped in a script call for the header
 * page. The remaining tests cover separate decisions: which addresses count as tab addresses, when
 * a blank tab is due the offline page, and which action names the header may send back. Times are
 * passed in as values, so no test waits or reads a clock.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "plan/header_action.h"
#include "plan/header_state.h"
#include "plan/header_sync.h"

namespace plan {
namespace {

using namespace std::chrono_literals;

// The shared starting state. Its host is nullopt, which is the case that must be written as JSON
// null, and the tests copy it and alter single fields.
HeaderState service_page_state() {
  return {.title = "Studio",
          .host = std::nullopt,
          .url = "https://studio.example/board",
          .loading = false,
          .canGoBack = true,
          .canGoForward = false};
}

// The snapshot's own title is padded and differs from the policy's, so the test fails if the raw
// page title leaks into the header. The address must pass through with its query intact.
TEST(HeaderStateFor, TakesTitleAndHostFromPolicyAndTheRestFromSnapshot) {
  PageSnapshot snapshot{.url = "https://pay.example/checkout?x=1",
                        .title = "  raw title  ",
                        .loading = true,
                        .canGoBack = false,
                        .canGoForward = true};
  HeaderState state = header_state_for(snapshot, {"Checkout", "pay.example"});
  EXPECT_EQ(state, (HeaderState{.title = "Checkout",
                                .host = "pay.example",
                                .url = "https://pay.example/checkout?x=1",
                                .loading = true,
                                .canGoBack = false,
                                .canGoForward = true}));
}

// The comparison is with the exact text, so a reordered key, an added space or a left-out null
// host fails it.
TEST(SerializeHeaderState, WritesCompactObjectWithKeysInFieldOrder) {
  EXPECT_EQ(serialize_header_state(service_page_state()),
            R"({"title":"Studio","host":null,"url":"https://studio.example/board",)"
            R"("loading":false,"canGoBack":true,"canGoForward":false})");

  HeaderState foreign{.title = "Ünïcode \"quoted\" \\ </script>\n\x01",
                      .host = "pay.example",
                      .url = "https://pay.example/",
                      .loading = true,
                      .canGoBack = false,
                      .canGoForward = true};
  EXPECT_EQ(serialize_header_state(foreign),
            R"({"title":"Ünïcode \"quoted\" \\ </script>\n\u0001","host":"pay.example",)"
            R"("url":"https://pay.example/","loading":true,"canGoBack":false,"canGoForward":true})");
}

// Byte 0xff can't occur in UTF-8. The serializer then gives no value, and the script builder that
// relies on it must also give none instead of a call with broken JSON.
TEST(SerializeHeaderState, RefusesTextThatIsNotUtf8) {
  HeaderState state = service_page_state();
  state.title = "broken \xff title";
  EXPECT_FALSE(serialize_header_state(state));
  EXPECT_FALSE(apply_header_state_script(state));
}

// The && guard makes the script do nothing when the page has not defined applyHeaderState yet,
// where a bare call would throw.
TEST(ApplyHeaderStateScript, GuardsTheHookAndPassesTheJson) {
  HeaderState state = service_page_state();
  auto script = apply_header_state_script(state);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, "window.applyHeaderState && window.applyHeaderState(" +
                         *serialize_header_state(state) + ")");
}

// With nothing shown before, a push is always due. After that it depends on a difference in a
// field, so a new field of HeaderState needs a row in this table.
TEST(HeaderChanged, FirstStateAndAnyDifferingFieldArePushed) {
  const HeaderState shown = service_page_state();
  EXPECT_TRUE(header_changed(std::nullopt, shown));
  EXPECT_FALSE(header_changed(shown, shown));

  struct Case {
    const char* field;
    void (*change)(HeaderState&);
  };
  const Case cases[] = {
      {"title", [](HeaderState& s) { s.title = "Studio "; }},
      {"host appears", [](HeaderState& s) { s.host = "x.example"; }},
      {"host appears empty", [](HeaderState& s) { s.host = ""; }},
      {"url", [](HeaderState& s) { s.url += "#top"; }},
      {"loading", [](HeaderState& s) { s.loading = !s.loading; }},
      {"canGoBack", [](HeaderState& s) { s.canGoBack = !s.canGoBack; }},
      {"canGoForward", [](HeaderState& s) { s.canGoForward = !s.canGoForward; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    HeaderState fresh = shown;
    c.change(fresh);
    // Checked in both directions, so a host that disappears counts as much as one that appears. An
    // empty host also differs from no host.
    EXPECT_TRUE(header_changed(shown, fresh));
    EXPECT_TRUE(header_changed(fresh, shown));
  }
}

// The match is on the raw text: capitals in the scheme, a leading space or a single slash are
// refused, not normalized. The caller says whether the address is on the shell's origin, and that
// alone turns down an otherwise good http address.
TEST(IsTabUrl, OnlyRawHttpAndHttpsTextOffTheShellOrigin) {
  struct Case {
    const char* address;
    bool on_shell_origin;
    bool expected;
  };
  const Case cases[] = {
      {"https://studio.example/board", false, true},
      {"http://studio.example/", false, true},
      {"http://shell.localhost/offline.html?retry=x", true, false},
      {"HTTPS://studio.example/", false, false},
      {" https://studio.example/", false, false},
      {"https:/studio.example/", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_tab_url(c.address, c.on_shell_origin), c.expected);
  }
}

TEST(OfflineFallbackDue, OnlyForATabLeftBlankLongerThanTheDelay) {
  const auto created = std::chrono::steady_clock::time_point{} + 100s;
  const TabStart fresh_tab{.navigated = false, .opened_by_page = false, .created_at = created};
  const PageSnapshot blank{.url = "about:blank"};

  // The limit is strict: one nanosecond past 4 s is due, exactly 4 s is not. An empty address
  // counts as blank too.
  EXPECT_TRUE(offline_fallback_due(fresh_tab, blank, created + 4s + 1ns));
  EXPECT_TRUE(offline_fallback_due(fresh_tab, PageSnapshot{.url = ""}, created + 5s));
  EXPECT_FALSE(offline_fallback_due(fresh_tab, blank, created + 4s));
  EXPECT_FALSE(offline_fallback_due(fresh_tab, blank, created + 1s));

  struct Case {
    const char* name;
    TabStart tab;
    PageSnapshot snapshot;
  };
  // Each row breaks one condition and is asked 60 s after creation, so the delay can't be what
  // holds the fallback back. The blank address is compared exactly, with no case folding and no
  // fragment.
  const Case not_due[] = {
      {"navigated", {.navigated = true, .created_at = created}, blank},
      {"opened by a page", {.opened_by_page = true, .created_at = created}, blank},
      {"loading", fresh_tab, {.url = "about:blank", .loading = true}},
      {"blank in capitals", fresh_tab, {.url = "About:Blank"}},
      {"blank with fragment", fresh_tab, {.url = "about:blank#x"}},
      {"a page", fresh_tab, {.url = "https://studio.example/"}},
  };
  for (const auto& c : not_due) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(offline_fallback_due(c.tab, c.snapshot, created + 60s));
  }
}

TEST(ParseHeaderAction, AcceptsExactlyTheSixNames) {
  EXPECT_EQ(parse_header_action("back"), HeaderAction::back);
  EXPECT_EQ(parse_header_action("forward"), HeaderAction::forward);
  EXPECT_EQ(parse_header_action("home"), HeaderAction::home);
  EXPECT_EQ(parse_header_action("reload"), HeaderAction::reload);
  EXPECT_EQ(parse_header_action("copyLink"), HeaderAction::copy_link);
  EXPECT_EQ(parse_header_action("openInBrowser"), HeaderAction::open_in_browser);
  // Near misses in case, spacing and hyphens must give no action, since the names are matched
  // whole.
  for (const char* other : {"Back", "copy-link", "copylink", "openinbrowser", "reload ", "",
                            "force-reload"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(parse_header_action(other));
  }
}

}  // namespace
}  // namespace plan
