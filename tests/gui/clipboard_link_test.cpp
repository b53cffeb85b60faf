// Opening a service link from the clipboard in the current tab, in the real engine.
#include <gtest/gtest.h>

#include "fw/clipboard.h"
#include "navigation_support.h"
#include "state/shell.h"
#include "tabs/clipboard_link.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

class ClipboardLink : public testing::NavigationTest {};

TEST_F(ClipboardLink, AServiceLinkIsLoadedInTheTabAndAnythingElseGetsTheHint) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto tab_url = [&] { return find_tab(*lock_tabs_state(get_shell_state(app)), "tab-1")->url; };

  struct Case {
    std::string clipboard;
    std::optional<std::string> loads;  // none: the hint shows
  };
  const std::string titled = service().url("/titled");
  const std::vector<Case> cases = {
      {" \t" + titled + "\r\n", titled},
      {"https://studio.app.brannowick.example/board", "https://studio.app.brannowick.example/board"},
      {"https://checkout.stripe.com/pay/1", std::nullopt},
      {"app.brannowick.example/login", std::nullopt},
      {"ftp://app.brannowick.example/", std::nullopt},
      {"https://elsewhere.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, loads] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(app.webview("tab-1")->native()); }));
    app.webview("tab-1")->navigate(service().url("/dashboard"));
    ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
    ASSERT_TRUE(fw::clipboard_write_text(text));
    const auto dialogs_before = dialogs_.requests().size();
    open_clipboard_link(app, "tab-1");
    if (loads) {
      EXPECT_TRUE(pump_until([&] { return tab_url() == *loads; }));
      EXPECT_EQ(dialogs_.requests().size(), dialogs_before);
    } else {
      ASSERT_TRUE(pump_until([&] { return dialogs_.requests().size() == dialogs_before + 1; }));
      const auto& hint = dialogs_.requests().back();
      EXPECT_EQ(hint.title, "No Brannowick link on the clipboard");
      // The production host, not the host this run is configured with.
      EXPECT_EQ(hint.message,
                "Copy a app.brannowick.example link (for example the sign-in link from your email), then try again.");
      EXPECT_EQ(hint.kind, fw::DialogRequest::Kind::Info);
      EXPECT_FALSE(hint.cancel_label);
      EXPECT_EQ(hint.parent, app.window("tab-1"));
      // Loading an address changes the view's address at once, and what the hint's handling
      // handed over to the loop has run.
      ASSERT_TRUE(testing::run_ui_work_handed_over());
      EXPECT_EQ(app.webview("tab-1")->url(), service().url("/dashboard"));
      EXPECT_EQ(tab_url(), service().url("/dashboard"));
    }
  }
}

TEST_F(ClipboardLink, NoTabNoClipboardReadAndNoDialog) {
  start({"--hidden"});
  ASSERT_TRUE(fw::clipboard_write_text("not a link"));
  open_clipboard_link(handle(), "tab-1");
  // A read of the clipboard after the shell's would be answered after it: once this one is, so
  // would be the shell's, and what its answer handed over to the loop has run.
  std::optional<std::optional<std::string>> read;
  fw::clipboard_read_text([&](std::optional<std::string> text) { read = std::move(text); });
  ASSERT_TRUE(pump_until([&] { return read.has_value(); }));
  EXPECT_EQ(*read, "not a link");
  ASSERT_TRUE(testing::run_ui_work_handed_over());
  EXPECT_TRUE(dialogs_.requests().empty());
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\u00a0https://a.example/\u2028\u3000\n"), "https://a.example/");
  EXPECT_EQ(trim_white_space("https://a.example/ x"), "https://a.example/ x");
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space(" \n "), "");
}

}  // namespace
}  // namespace shell
