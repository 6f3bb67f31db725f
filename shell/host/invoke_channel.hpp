#pragma once

#include <memory>
#include <string>

#include "host/invocation.hpp"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace qola::host {

// The name of the engine's script-message handler that carries page calls.
inline constexpr const char* kInvokeHandlerName = "qolaInvoke";

// The page-side API script: defines the host's global API object whose `core.invoke(name, args)`
// posts the call with the process's invoke key and answers a promise. "@INVOKE_KEY@" is replaced by
// the key when the host is built.
std::string page_api_script_template();

// What a page message says, read on the main thread. The message is { key, cmd, args }.
struct PageMessage {
  std::string key;
  std::string command;
  JSCValue* arguments = nullptr;  // a reference of the caller's, or null
};
PageMessage read_page_message(JSCValue* message);

// The argument object of a call, converted at once (main thread) into values of our own that any
// thread may read; text members keep the engine's own UTF-8 buffer. Takes over the reference to
// `arguments`, which may be null.
std::shared_ptr<ArgumentObject> make_argument_object(JSCValue* arguments);

// The page's pending call, answered on the main thread.
Responder make_responder(WebKitScriptMessageReply* reply);

}  // namespace qola::host
