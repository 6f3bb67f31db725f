/*
 * Builds the fixed permission manifest and the grant derived from it, and checks page calls
 * against that grant. application_manifest makes an allow and a deny permission for each
 * application command plus desktop-actions. derive_grant turns granted identifiers into allowed
 * and denied command tables whose entries admit local pages from matching windows. check_command
 * consults the denied table before the allowed one, matching each entry through its execution
 * context and glob_match over label patterns.
 */
#include "core/permissions.hpp"

#include <algorithm>

#include "core/arguments.hpp"
#include "core/facts.hpp"

namespace qola::core {
namespace {

bool entry_matches(const GrantEntry& entry, std::string_view window_label, bool page_is_own_origin,
                   std::string_view webview_label) {
  // A Local entry refuses pages outside the application's origin before any label is tested.
  switch (entry.context) {
    case ExecutionContext::Local:
      if (!page_is_own_origin) return false;
      break;
  }
  const auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [label](const std::string& pattern) { return glob_match(pattern, label); });
  };
  // Either label list may admit the call; derive_grant fills only window patterns, and an empty
  // web-view list matches nothing.
  return matches(entry.window_label_patterns, window_label) ||
         matches(entry.webview_label_patterns, webview_label);
}

bool any_entry_matches(const CommandTable& table, std::string_view command,
                       std::string_view window_label, bool page_is_own_origin,
                       std::string_view webview_label) {
  // The std::less<> comparator lets find take the string_view without building a string.
  const auto found = table.find(command);
  if (found == table.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const GrantEntry& entry) {
    return entry_matches(entry, window_label, page_is_own_origin, webview_label);
  });
}

void add_entry(CommandTable& table, const std::string& command, const GrantEntry& entry) {
  std::vector<GrantEntry>& entries = table[command];
  // A command named by several granted permissions keeps only its first entry; within one
  // derive_grant call every entry is the same.
  if (entries.empty()) entries.push_back(entry);
}

}  // namespace

const Permission* PermissionManifest::find(std::string_view identifier) const noexcept {
  const auto found =
      std::find_if(permissions.begin(), permissions.end(),
                   [identifier](const Permission& p) { return p.identifier == identifier; });
  return found == permissions.end() ? nullptr : &*found;
}

std::string permission_identifier(PermissionDirection direction, std::string_view command) {
  std::string identifier = direction == PermissionDirection::Allow ? "allow-" : "deny-";
  for (const char c : command) identifier.push_back(c == '_' ? '-' : c);
  return identifier;
}

// The command goes into exactly one of the allow and deny lists; the other stays empty.
Permission single_command_permission(PermissionDirection direction, std::string_view command) {
  Permission permission{permission_identifier(direction, command), {}, {}};
  (direction == PermissionDirection::Allow ? permission.allow : permission.deny)
      .emplace_back(command);
  return permission;
}

PermissionManifest application_manifest() {
  PermissionManifest manifest;
  for (const std::string_view command : {kOpenExternalCommand, kSaveExportCommand}) {
    for (const PermissionDirection direction :
         {PermissionDirection::Allow, PermissionDirection::Deny}) {
      manifest.permissions.push_back(single_command_permission(direction, command));
    }
  }
  manifest.permissions.push_back(
      Permission{std::string(kDesktopActionsPermission),
                 {std::string(kSaveExportCommand), std::string(kOpenExternalCommand)},
                 {}});
  // Since "deny" sorts before "desktop", desktop-actions comes last, after the four single-command
  // permissions.
  std::sort(manifest.permissions.begin(), manifest.permissions.end(),
            [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
  return manifest;
}

Grant derive_grant(const PermissionManifest& manifest, std::span<const std::string_view> granted,
                   std::string_view window_label_pattern) {
  Grant grant;
  grant.has_application_manifest = true;
  // One entry shared by every granted command: local context, the given window pattern, no
  // web-view patterns.
  const GrantEntry entry{ExecutionContext::Local, {std::string(window_label_pattern)}, {}};
  for (const std::string_view identifier : granted) {
    const Permission* permission = manifest.find(identifier);
    if (permission == nullptr) continue;
    for (const std::string& command : permission->allow) add_entry(grant.allowed, command, entry);
    for (const std::string& command : permission->deny) add_entry(grant.denied, command, entry);
  }
  return grant;
}

Grant application_grant() {
  const std::string_view granted[] = {kDesktopActionsPermission};
  return derive_grant(application_manifest(), granted, kMainWindowLabel);
}

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Greedy matching with one backtrack point: the most recent "*" and where its run ended.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  // Example: "m*n" against "main": m matches, the star records text position 1, then "n" fails on
  // "a" and "i", each failure letting the star take one more byte, until "n" matches the last
  // byte.
  while (t < text.size()) {
    // A "*" in the pattern never matches text directly; it only records a backtrack point in the
    // branch below.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_command(const Grant& grant, std::string_view command,
                                         std::string_view window_label, bool page_is_own_origin,
                                         std::string_view webview_label) {
  // Denial wins: a call matched by a denied entry is refused even when also allowed, and a command
  // in neither table is refused too.
  const bool denied =
      any_entry_matches(grant.denied, command, window_label, page_is_own_origin, webview_label);
  if (!denied &&
      any_entry_matches(grant.allowed, command, window_label, page_is_own_origin, webview_label)) {
    return std::nullopt;
  }
  std::string refusal = "Command ";
  refusal.append(command);
  refusal.append(" not allowed by ACL");
  return refusal;
}

}  // namespace qola::core
