// The page permission set: which native commands the interface page may invoke.
//
// The set is fixed at build time. The application's manifest names what exists (an allow- and a
// deny- permission per command, and `desktop-actions` for both commands); the grant is the table
// that is actually in force, derived from the permissions given to window `main`. Our host has no
// commands of its own, so the grant holds only the two application commands. Every page call is
// checked against the grant before any command handler runs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {

// One permission: its identifier (also its key in the manifest) and the commands it allows and
// denies, in order. No permission carries a description, scope or platform restriction.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  friend bool operator==(const Permission&, const Permission&) = default;
};

// A named group of permissions.
struct PermissionSet {
  std::string identifier;
  std::string description;  // always empty
  std::vector<std::string> permissions;
};

// A manifest: an optional default set and the permissions in ascending order of identifier.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::vector<Permission> permissions;

  // The permission with this identifier, or null.
  const Permission* find(std::string_view identifier) const noexcept;
};

enum class PermissionDirection { Allow, Deny };

// The identifier of the permission that allows or denies one command: "allow-" or "deny-"
// followed by the command name with each "_" written as "-" (save_export -> allow-save-export).
std::string permission_identifier(PermissionDirection direction, std::string_view command);

// The permission that allows or denies exactly one command, named by permission_identifier.
Permission single_command_permission(PermissionDirection direction, std::string_view command);

// Identifier of the permission that names both application commands.
inline constexpr std::string_view kDesktopActionsPermission = "desktop-actions";

// The application's own manifest: allow-open-external, allow-save-export, deny-open-external,
// deny-save-export and desktop-actions (save_export, open_external), in that order; no default set.
PermissionManifest application_manifest();

// Where a calling page must come from for an entry to admit it. Only local pages (the
// application's own origin) are ever granted anything; a remote context would need URL patterns,
// which this shell never hands out.
enum class ExecutionContext { Local };

// One entry of the grant: admits a call when the page's context matches and one of the label
// patterns (globs with "*" and "?") matches the calling window's or web view's label.
struct GrantEntry {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> window_label_patterns;
  std::vector<std::string> webview_label_patterns;
};

using CommandTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// The table in force: command name -> entries, for allowed and denied commands.
struct Grant {
  CommandTable allowed;
  CommandTable denied;
  // The application declares a manifest of its own, so its commands are checked like any other.
  bool has_application_manifest = false;
};

// The grant that results from giving the permissions `granted` of `manifest` to the windows
// matching `window_label_pattern`, local pages only: one entry per command that a granted
// permission allows (or denies), however many permissions name it. Unknown identifiers are skipped.
Grant derive_grant(const PermissionManifest& manifest, std::span<const std::string_view> granted,
                   std::string_view window_label_pattern);

// The grant this shell runs with: desktop-actions given to window `main`, so exactly save_export
// and open_external are allowed, for window `main` and local pages; nothing is denied.
Grant application_grant();

// Glob match over bytes: "*" matches any run (also empty), "?" exactly one byte, every other byte
// itself. A pattern without wildcards matches only the equal text.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

// Checks one page call. `command` is the name exactly as the page sent it and is compared byte
// for byte. The denied table is consulted first, then the allowed table; an entry counts when it
// matches the call. No value: the call is admitted. Otherwise the refusal text
// "Command <command> not allowed by ACL".
std::optional<std::string> check_command(const Grant& grant, std::string_view command,
                                         std::string_view window_label, bool page_is_own_origin,
                                         std::string_view webview_label = {});

}  // namespace qola::core
