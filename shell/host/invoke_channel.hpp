// The native end of the invoke channel: page calls arrive as messages of the engine's
// script-message handler (kInvokeHandlerName), posted by the page-side API script (page_api.js).
//
// Message shapes, all carrying the process's invoke key:
//   { key, cmd, args }               a call; its answer is the reply to this message;
//   { key, cmd, bytes: true }        a call whose payload was an ArrayBuffer or typed array;
//   { key, cmd, args, long }         the opening of a call with long texts: `long` maps each long
//                                    text's key to its length in UTF-16 code units. Answered at
//                                    once, with the call's answer when it ends there, otherwise
//                                    with { send: [keys], id };
//   { key, id, name, at, text }      one slice of a long text, in order; answered with
//                                    { more: true }, or with the call's answer after the last one.
// Answers are { value } or { rejected: true, message }.
//
// Everything here runs on the main thread; answers given later from other threads are carried
// over to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/permissions.hpp"
#include "host/in_flight.hpp"
#include "host/invocation.hpp"
#include "host/invoke_protocol.hpp"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace qola::host {

// Where a message came from, as the host knows it (never as the page says).
struct MessageSource {
  const void* page = nullptr;  // the sending web view; its unfinished calls go with its page
  CallingWindow window;
  bool own_origin = false;  // the view's page is of the application's own origin
};

class InvokeChannel {
 public:
  // Long calls that may be under way at once, over all pages. Each may hold up to its announced
  // text's length in memory.
  static constexpr std::size_t kMaxLongCalls = 4;

  InvokeChannel(std::string key, const core::Grant& grant, CommandHandler& handler,
                Runtime& runtime);
  ~InvokeChannel();
  InvokeChannel(const InvokeChannel&) = delete;
  InvokeChannel& operator=(const InvokeChannel&) = delete;

  // Takes one message of the handler with its reply.
  //
  // The key is checked first: a message without this process's key is dropped unanswered (one
  // line on standard error; the engine settles the page's call with undefined). Then the grant:
  // "Command <name> not allowed by ACL". Only then is anything else of the message read, and of
  // the arguments only the members that the named command reads.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply, const MessageSource& source);

  // Drops the long calls that `page` was still sending (its document is gone or going).
  void forget_page(const void* page);

  // Calls admitted past the key and not answered yet.
  const InFlight& calls_in_flight() const { return calls_; }
  // Long calls whose texts are still arriving.
  std::size_t long_calls_under_way() const { return long_calls_.size(); }

 private:
  struct LongCall;

  void receive_call(JSCValue* message, WebKitScriptMessageReply* reply,
                    const MessageSource& source);
  void receive_slice(JSCValue* message, WebKitScriptMessageReply* reply,
                     const MessageSource& source);
  void dispatch(Invocation invocation);

  std::string key_;
  const core::Grant& grant_;
  CommandHandler& handler_;
  Runtime& runtime_;
  InFlight calls_;
  std::map<std::uint64_t, LongCall> long_calls_;
  std::uint64_t next_long_call_ = 1;
};

// The page-side API script with the process's key in place of its placeholder.
std::string page_api_script(std::string_view script_template, std::string_view key);

}  // namespace qola::host
