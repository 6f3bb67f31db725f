#include "core/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {
namespace {

using namespace std::string_literals;

TEST(ApplicationManifest, HoldsExactlyTheFivePermissions) {
  const std::vector<Permission> expected = {
      {"allow-open-external", {"open_external"}, {}},
      {"allow-save-export", {"save_export"}, {}},
      {"deny-open-external", {}, {"open_external"}},
      {"deny-save-export", {}, {"save_export"}},
      {"desktop-actions", {"save_export", "open_external"}, {}},
  };
  const PermissionManifest manifest = application_manifest();
  EXPECT_EQ(manifest.permissions, expected);
  EXPECT_FALSE(manifest.default_set.has_value());
}

TEST(ApplicationManifest, AllowAndDenyPermissionsFollowTheNamingRule) {
  EXPECT_EQ(permission_identifier(PermissionDirection::Allow, "save_export"), "allow-save-export");
  EXPECT_EQ(permission_identifier(PermissionDirection::Deny, "a_b__c"), "deny-a-b--c");

  std::size_t single = 0;
  for (const Permission& p : application_manifest().permissions) {
    if (p.identifier == kDesktopActionsPermission) continue;
    ++single;
    const bool allows = !p.allow.empty();
    ASSERT_EQ(p.allow.size() + p.deny.size(), 1u) << p.identifier;
    const auto direction = allows ? PermissionDirection::Allow : PermissionDirection::Deny;
    const std::string& command = allows ? p.allow[0] : p.deny[0];
    EXPECT_EQ(p.identifier, permission_identifier(direction, command));
    EXPECT_EQ(p, single_command_permission(direction, command));
  }
  EXPECT_EQ(single, 4u);  // one per command and direction
}

TEST(ApplicationManifest, IdentifiersAscend) {
  const auto permissions = application_manifest().permissions;
  EXPECT_TRUE(std::is_sorted(
      permissions.begin(), permissions.end(),
      [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; }));
}

TEST(ApplicationGrant, AllowsExactlyTheTwoCommandsForMainAndLocalPages) {
  const Grant grant = application_grant();
  EXPECT_TRUE(grant.has_application_manifest);
  EXPECT_TRUE(grant.denied.empty());
  std::vector<std::string> names;
  for (const auto& [name, entries] : grant.allowed) {
    names.push_back(name);
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].context, ExecutionContext::Local);
    EXPECT_EQ(entries[0].window_label_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(entries[0].webview_label_patterns.empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"open_external", "save_export"}));
}

struct CallCase {
  std::string command;
  std::string window;
  bool own_origin;
  bool admitted;
};

TEST(CheckCommand, Calls) {
  const CallCase cases[] = {
      {"save_export", "main", true, true},
      {"open_external", "main", true, true},
      // names compared byte for byte
      {"Save_export", "main", true, false},
      {"SAVE_EXPORT", "main", true, false},
      {"save_export ", "main", true, false},
      {" save_export", "main", true, false},
      {"save-export", "main", true, false},
      {"save_export\0"s, "main", true, false},
      {"save", "main", true, false},
      {"open", "main", true, false},
      {"", "main", true, false},
      {"allow-save-export", "main", true, false},
      // another window
      {"save_export", "Main", true, false},
      {"save_export", "main2", true, false},
      {"open_external", "mai", true, false},
      {"open_external", "", true, false},
      // another origin
      {"save_export", "main", false, false},
      {"open_external", "main", false, false},
  };
  const Grant grant = application_grant();
  for (const auto& c : cases) {
    const auto refusal = check_command(grant, c.command, c.window, c.own_origin);
    if (c.admitted) {
      EXPECT_FALSE(refusal.has_value()) << c.command << " / " << c.window;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.command << " / " << c.window;
      EXPECT_EQ(*refusal, "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(CheckCommand, WebViewLabelAloneAdmitsNothing) {
  EXPECT_TRUE(check_command(application_grant(), "save_export", "other", true, "main").has_value());
}

TEST(DeriveGrant, FromOtherPermissions) {
  const PermissionManifest manifest = application_manifest();

  const std::string_view only_save[] = {"allow-save-export", "no-such-permission"};
  Grant grant = derive_grant(manifest, only_save, "main");
  EXPECT_EQ(grant.allowed.size(), 1u);
  EXPECT_FALSE(check_command(grant, "save_export", "main", true).has_value());
  EXPECT_TRUE(check_command(grant, "open_external", "main", true).has_value());

  // Two permissions naming one command still give one entry.
  const std::string_view overlapping[] = {"desktop-actions", "allow-save-export"};
  grant = derive_grant(manifest, overlapping, "main");
  EXPECT_EQ(grant.allowed.at("save_export").size(), 1u);

  // A denial wins over an allowance.
  const std::string_view with_denial[] = {"desktop-actions", "deny-save-export"};
  grant = derive_grant(manifest, with_denial, "main");
  EXPECT_EQ(check_command(grant, "save_export", "main", true),
            std::optional<std::string>("Command save_export not allowed by ACL"));
  EXPECT_FALSE(check_command(grant, "open_external", "main", true).has_value());

  // A wildcard pattern admits other windows.
  const std::string_view all[] = {"desktop-actions"};
  grant = derive_grant(manifest, all, "ma*");
  EXPECT_FALSE(check_command(grant, "save_export", "main2", true).has_value());
  EXPECT_TRUE(check_command(grant, "save_export", "other", true).has_value());
}

struct GlobCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

TEST(GlobMatch, Cases) {
  const GlobCase cases[] = {
      {"main", "main", true},   {"main", "mainx", false}, {"main", "mai", false},
      {"main", "Main", false},  {"main", "", false},      {"", "", true},
      {"", "a", false},         {"*", "", true},          {"*", "anything", true},
      {"**", "x", true},        {"m*", "main", true},     {"*n", "main", true},
      {"*x", "main", false},    {"?ain", "main", true},   {"m?n", "main", false},
      {"m??n", "main", true},   {"?", "", false},         {"*a*n", "main", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"a*bc", "abcbc", true},
      {"*ab", "aab", true},     {"a*a*a", "aaa", true},   {"a*a*a", "aa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace qola::core
