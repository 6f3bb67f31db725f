#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qola::testing {

// Spins the default main context until `condition` holds; false on timeout.
bool spin_until(const std::function<bool()>& condition, double timeout_seconds);

// Runs `body` as the body of an async function in the page's own world and answers JSON of its
// result, "undefined", or "error: <message>" when it throws or times out.
std::string run_in_page(WebKitWebView* view, const std::string& body, double timeout_seconds);

// A JavaScript (and JSON) string literal of `text`, in double quotes.
std::string js_literal(const std::string& text);

// Calls `command_js` with `args_js` (JavaScript expressions) through the page's API object and
// answers JSON of {resolved: value} or {rejected: reason}.
std::string invoke_in_page(WebKitWebView* view, const std::string& command_js,
                           const std::string& args_js, double timeout_seconds);

// Points HOME and the XDG folders at a new folder under /tmp whose name begins with `prefix`, so
// the engine writes no caches into the real home, and answers that folder (empty when none could
// be made). A non-empty `data_home` is used as it is for XDG_DATA_HOME (to share storage between
// processes).
std::string use_private_folders(const std::string& prefix, const char* data_home = nullptr);

// Calls `ready` when a page of the view that owns `content` reaches DOMContentLoaded.
void on_dom_content_loaded(WebKitUserContentManager* content, std::function<void()> ready);

}  // namespace qola::testing
