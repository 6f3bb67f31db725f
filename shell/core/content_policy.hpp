#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qola::core {

// The configured content-security policy: ten directives joined by "; ".
const std::string& configured_content_policy();

// Directives the asset server never modifies. style-src must stay free of hashes and nonces, or
// its 'unsafe-inline' would stop applying to the document's style elements and attributes.
std::span<const std::string_view> exempt_directives();

// The policy header of an HTML response: every "script-src" that is not exempt gains 'self' (when
// missing) and then the hash sources in the given order, provided there is at least one hash;
// every other directive stays as configured. Directives are split at ";" and trimmed, empty ones
// dropped, and joined again with "; " in the configured order. Directive names and the 'self'
// keyword are compared without regard to case, as policies are parsed.
std::string effective_policy(std::string_view configured, std::span<const std::string_view> exempt,
                             std::span<const std::string_view> hashes);

}  // namespace qola::core
