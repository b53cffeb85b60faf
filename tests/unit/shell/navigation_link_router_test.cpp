// The link router's window.open, run in the real JavaScript engine over a window whose own
// open gives no window back (as when the engine refuses one).
#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "navigation/link_router.h"

namespace shell {
namespace {

// The page's window: open records its first argument as text and gives null.
constexpr const char* kStubWindow = R"JS(
  var calls = [];
  var window = {
    open: function () { calls.push(arguments.length === 0 ? '<none>' : String(arguments[0])); return null; },
    addEventListener: function () {},
  };
)JS";

std::string run(const std::string& script) {
  g_autoptr(JSCContext) context = jsc_context_new();
  g_autoptr(JSCValue) ignored = jsc_context_evaluate(context, script.c_str(), -1);
  g_autoptr(JSCException) exception = jsc_context_get_exception(context);
  if (exception) return std::string("exception: ") + jsc_exception_get_message(exception);
  g_autoptr(JSCValue) calls = jsc_context_evaluate(context, "JSON.stringify(calls)", -1);
  g_autofree char* text = jsc_value_to_string(calls);
  return text ? text : "";
}

TEST(LinkRouterWindowOpen, AMissingAddressIsTriedOnceMoreAsABlankPage) {
  const std::vector<std::string> hosts = {"app.brannowick.example"};
  const std::string router = link_router_script(hosts);
  const struct {
    const char* call;
    const char* calls;
  } cases[] = {
      {"window.open()", R"(["<none>","about:blank"])"},
      {"window.open(undefined)", R"(["undefined","about:blank"])"},
      {"window.open(undefined, 'name', 'width=300')", R"(["undefined","about:blank"])"},
      {"window.open('')", R"(["","about:blank"])"},
      {"window.open(null)", R"(["null"])"},  // the relative address "null"
      {"window.open('/board')", R"(["/board"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string(kStubWindow) + router + c.call + ";"), c.calls) << c.call;
  }
}

}  // namespace
}  // namespace shell
