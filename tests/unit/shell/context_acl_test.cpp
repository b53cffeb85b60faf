// The permission check, on hand-made tables and on the tables compiled into the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context_rows.h"
#include "context/permissions.h"
#include "fw/acl.h"

namespace {

// Dereferences the result unchecked, so the text must be one that compiles; an empty one does not.
fw::WildcardPattern pattern(std::string_view text) { return *fw::WildcardPattern::compile(text); }

// A star stands for a run of characters that may be empty, and both ends of the label must fit.
// For "a*b*c" against "aXbYbZc" the stars have to cover "X" and "YbZ" (or "XbY" and "Z"); without
// the final "c" no split works. "*-1" refuses "tab-10" because text is left over at the end.
TEST(WildcardPattern, MatchesTheWholeLabelCaseSensitively) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  const Case cases[] = {
      {"header-*", "header-1", true},
      {"header-*", "header-12345", true},
      {"header-*", "header-", true},
      {"header-*", "Header-1", false},
      {"header-*", "tab-1", false},
      {"header-*", "popup-1", false},
      {"header-*", "xheader-1", false},
      {"header-*", "header", false},
      {"*", "", true},
      {"*", "any/thing", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*-1", "tab-1", true},
      {"*-1", "tab-10", false},
      {"tab-1", "tab-1", true},
      {"tab-1", "tab-10", false},
      {"a**b", "ab", true},
      {"a?b", "aXb", false},  // "?" is an ordinary character
      {"a?b", "a?b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern(c.pattern).matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(WildcardPattern, EmptyPatternDoesNotCompile) {
  EXPECT_FALSE(fw::WildcardPattern::compile("").has_value());
}

// Builds a grant for local pages with no scope. Left without window patterns, it can apply through
// its webview patterns alone.
fw::CommandGrant local_grant(std::vector<std::string_view> webviews, std::vector<std::string_view> windows = {}) {
  fw::CommandGrant grant{std::nullopt, {}, {}, fw::LocalOrigin{}};
  for (auto text : webviews) grant.webviews.push_back(pattern(text));
  for (auto text : windows) grant.windows.push_back(pattern(text));
  return grant;
}

// The address matters for remote callers, which are matched by it; local callers leave it empty.
fw::CommandCaller caller(std::string_view window, std::string_view webview, bool local, std::string url = {}) {
  return {window, webview, fw::CallOrigin{local, std::move(url)}};
}

// The denied entry's pattern does not fit the caller, yet the call is refused: an entry under the
// command's name is enough. Adding a narrow deny therefore blocks the command for all callers.
TEST(ResolveCommandAccess, DenyWinsOverAnyGrant) {
  fw::PermissionAuthority authority;
  authority.allowed["cmd"].push_back(local_grant({"*"}));
  authority.denied["cmd"].push_back(local_grant({"nothing-matches-this"}));
  auto access = fw::resolve_command_access(authority, "cmd", caller("w", "header-1", true));
  ASSERT_FALSE(access.has_value());
  EXPECT_EQ(access.error(), "Command cmd not allowed by ACL");
}

TEST(ResolveCommandAccess, CollectsApplyingGrantsInListOrder) {
  fw::PermissionAuthority authority;
  authority.allowed["cmd"].push_back(local_grant({"a-*"}));
  // The webview pattern "other" does not fit "a-1", but the window pattern fits "win-1". One of
  // the two is enough for the grant to apply.
  authority.allowed["cmd"].push_back(local_grant({"other"}, {"win-*"}));  // window pattern
  authority.allowed["cmd"].push_back(local_grant({"*"}));
  // Its pattern "*" fits every label, so the origin alone keeps this grant out of the local result
  // below.
  fw::CommandGrant remote{std::nullopt, {}, {pattern("*")}, fw::RemoteOrigin{pattern("https://service.test/*")}};
  authority.allowed["cmd"].push_back(std::move(remote));

  auto local = fw::resolve_command_access(authority, "cmd", caller("win-1", "a-1", true));
  ASSERT_TRUE(local.has_value());
  const auto& grants = authority.allowed["cmd"];
  // The result holds pointers into the authority's own list, compared here by address. They stay
  // valid only while that list is not changed.
  EXPECT_EQ(*local, (std::vector<const fw::CommandGrant*>{&grants[0], &grants[1], &grants[2]}));

  auto from_service = fw::resolve_command_access(authority, "cmd", caller("w", "x", false, "https://service.test/page"));
  ASSERT_TRUE(from_service.has_value());
  // The local grant for "*" is absent here: a grant for local pages does not carry over to a
  // remote page, whatever its label.
  EXPECT_EQ(*from_service, (std::vector<const fw::CommandGrant*>{&grants[3]}));

  auto elsewhere = fw::resolve_command_access(authority, "cmd", caller("w", "x", false, "https://evil.test/"));
  ASSERT_FALSE(elsewhere.has_value());
  // Having no fitting grant reads the same as being denied, so the caller cannot tell the two
  // apart.
  EXPECT_EQ(elsewhere.error(), "Command cmd not allowed by ACL");
}

// Refusal and a missing handler have separate texts; both repeat the full command key, including
// the "plugin:" prefix where there is one.
TEST(ResolveCommandAccess, TextsOfRefusalAndMissingHandler) {
  EXPECT_EQ(fw::refused_text("plugin:clipboard-manager|read_text"),
            "Command plugin:clipboard-manager|read_text not allowed by ACL");
  EXPECT_EQ(fw::not_found_text("header_action"), "Command header_action not found");
}

// Builds the authority afresh from the compiled-in rows for each test, so a change made by one
// test cannot reach another.
class BuiltInPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = shell::build_permission_authority(shell::built_in_acl_rows());
    // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
    // authority.
    ASSERT_TRUE(built.has_value()) << built.error();
    authority = std::move(*built);
  }
  // Asks as a webview inside a tab window with the same suffix: "header-7" calls from window
  // "tab-7", and "popup-3" from "tab-3". A remote call gets the app's address in place of an empty
  // one.
  fw::CommandAccess call(std::string_view key, std::string_view webview, bool local = true) {
    std::string window = "tab-" + std::string(webview.substr(webview.find('-') + 1));
    return fw::resolve_command_access(authority, key, caller(window, webview, local,
                                                             local ? "" : "https://app.brannowick.example/"));
  }
  fw::PermissionAuthority authority;
};

TEST_F(BuiltInPermissions, OnlyLocalHeaderWebviewsReachTheThreeCommands) {
  const std::string_view granted[] = {"header_action", "plugin:window|internal_toggle_maximize",
                                      "plugin:window|start_dragging"};
  for (auto key : granted) {
    EXPECT_TRUE(call(key, "header-7").has_value()) << key;
    // The bare prefix is accepted too, since the star in "header-*" may stand for nothing.
    EXPECT_TRUE(call(key, "header-").has_value()) << key;
    for (auto webview : {"tab-7", "popup-3", "Header-1"}) {
      auto refused = call(key, webview);
      ASSERT_FALSE(refused.has_value()) << key << " from " << webview;
      EXPECT_EQ(refused.error(), "Command " + std::string(key) + " not allowed by ACL");
    }
    EXPECT_FALSE(call(key, "header-7", /*local=*/false).has_value()) << key << " from a remote page";
  }
}

// Walks every command that a manifest permission could allow and expects a refusal unless the
// command is in the allowed table. Being listed in a manifest grants nothing by itself.
TEST_F(BuiltInPermissions, EveryOtherCommandIsRefusedWithItsFullKey) {
  for (const auto& [manifest_key, manifest] : authority.manifests) {
    for (const auto& [id, entry] : manifest.permissions) {
      for (const auto& command : entry.allowed_commands) {
        // Rebuilds the key a call would use. App commands stay bare, "core:window" loses its
        // five-character prefix and gives "plugin:window|start_dragging", and other manifests keep
        // their full name after "plugin:".
        std::string key = manifest_key == "__app-acl__" ? command
                          : "plugin:" + (manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key) +
                                "|" + command;
        if (authority.allowed.contains(key)) continue;
        auto refused = call(key, "header-1");
        ASSERT_FALSE(refused.has_value()) << key;
        EXPECT_EQ(refused.error(), "Command " + key + " not allowed by ACL");
      }
    }
  }
  EXPECT_EQ(call("plugin:clipboard-manager|read_text", "header-1").error(),
            "Command plugin:clipboard-manager|read_text not allowed by ACL");
  // A name in no table gets the refusal, not the "not found" text, so a refused caller does not
  // learn which commands exist.
  EXPECT_EQ(call("no_such_command", "header-1").error(), "Command no_such_command not allowed by ACL");
}

TEST_F(BuiltInPermissions, TablesHaveTheirShape) {
  std::vector<std::string> allowed_keys;
  for (const auto& [key, grants] : authority.allowed) {
    allowed_keys.push_back(key);
    // One grant per command, with no window patterns, means the webview label alone decides among
    // local callers. A second grant or a window pattern would widen access.
    ASSERT_EQ(grants.size(), 1u) << key;
    const auto& grant = grants.front();
    EXPECT_FALSE(grant.scope_id.has_value());
    EXPECT_TRUE(grant.windows.empty());
    ASSERT_EQ(grant.webviews.size(), 1u);
    EXPECT_EQ(grant.webviews.front().text(), "header-*");
    EXPECT_TRUE(std::holds_alternative<fw::LocalOrigin>(grant.origin));
  }
  EXPECT_EQ(allowed_keys, (std::vector<std::string>{"header_action", "plugin:window|internal_toggle_maximize",
                                                    "plugin:window|start_dragging"}));
  // An entry here would refuse its command outright, even beside a grant.
  EXPECT_TRUE(authority.denied.empty());
  EXPECT_TRUE(authority.command_scopes.empty());
  EXPECT_TRUE(authority.global_scopes.empty());
  EXPECT_TRUE(authority.has_app_manifest);

  // The count includes the app's own manifest, which is the one without a default set.
  ASSERT_EQ(authority.manifests.size(), 17u);
  EXPECT_EQ(authority.manifests.begin()->first, "__app-acl__");
  const auto& app = authority.manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_EQ(app.permissions.size(), 2u);
  EXPECT_EQ(app.permissions.at("allow-header-action").allowed_commands, std::vector<std::string>{"header_action"});
  EXPECT_EQ(app.permissions.at("deny-header-action").denied_commands, std::vector<std::string>{"header_action"});
  for (const auto& [key, manifest] : authority.manifests) {
    if (key == "__app-acl__") continue;
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_TRUE(manifest.permission_sets.empty());
    // The map key must repeat the entry's own identifier, or a look-up by name would yield a
    // differently named permission.
    for (const auto& [id, entry] : manifest.permissions) EXPECT_EQ(id, entry.identifier);
  }
  EXPECT_TRUE(authority.manifests.at("clipboard-manager").default_set->permissions.empty());
  EXPECT_TRUE(authority.manifests.at("core").permissions.empty());
  EXPECT_EQ(authority.manifests.at("core").default_set->permissions.size(), 9u);
  // The manifest keeps this scope although the resolved scope tables above are empty: it is
  // described there, but not in force.
  ASSERT_TRUE(authority.manifests.at("opener").permissions.at("allow-default-urls").allowed_scope.has_value());
}

}  // namespace
