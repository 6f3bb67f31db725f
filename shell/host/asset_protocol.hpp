#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/asset_request.hpp"
#include "host/context.hpp"
#include "host/owned.hpp"

typedef struct _GInputStream GInputStream;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitURISchemeResponse WebKitURISchemeResponse;

namespace qola::host {

// How many answers the engine reads at once; further answers wait their turn in order of arrival.
// The engine reads an answer in 8 KiB chunks as fast as the main loop turns and the page holds each
// answer it is receiving until the answer is complete. Without a limit, a page that asks for a
// large asset many times at once holds all those answers half-received together (100 fetches of a
// 7.9 MB document: 1.4 GB more in the web process); four at a time keep that to a few answers
// (about 0.27 GB) and the first answers complete first. What the engine has read but the page has
// not yet taken waits in the UI process (about 0.6 GB in that case); the engine tells nothing of
// how far the page is behind, so that part cannot be paced from here.
inline constexpr std::size_t kAssetTransfersAtOnce = 4;

// Answers requests for the application's own origin from the embedded assets. HTML answers carry
// the effective content-security policy. Each asset is held in one GBytes over the store's shared
// bytes, made on its first request; every answer reads it through a stream of its own, so no
// request copies or decompresses anything. Main thread.
class AssetServer {
 public:
  // `context` must outlive the server (the host owns both).
  explicit AssetServer(const Context& context);
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  void serve(WebKitURISchemeRequest* request);

  // The most answers the engine was reading at once since the server was made.
  std::size_t most_transfers_at_once() const { return most_at_once_; }

 private:
  struct Waiting {
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<WebKitURISchemeResponse> answer;
    GInputStream* stream;  // held by the answer
  };

  GBytes* bytes_of(const std::string& key, std::shared_ptr<const std::string> plain);
  void start(WebKitURISchemeRequest* request, WebKitURISchemeResponse* answer,
             GInputStream* stream);
  static void on_stream_finalized(gpointer server, GObject* stream);
  static int start_waiting(gpointer server);

  const Context& context_;
  core::DocumentPolicies policies_;
  struct Held {
    std::string key;
    BytesPtr bytes;
  };
  std::vector<Held> held_;
  // The streams of the answers the engine is reading: watched (a weak reference each), not owned.
  // An answer is done when the engine lets go of its stream.
  std::vector<GInputStream*> in_flight_;
  std::deque<Waiting> waiting_;
  unsigned start_source_ = 0;  // the idle that starts waiting answers, 0 when none is pending
  std::size_t most_at_once_ = 0;
};

}  // namespace qola::host
