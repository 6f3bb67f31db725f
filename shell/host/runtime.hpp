#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "host/main_thread.hpp"

namespace qola::host {

// The asynchronous runtime on which every admitted command call runs as one detached task. A task
// that waits for the main thread (the dialog, the engine's values) or for a file write holds no
// thread of the pool while it waits: it is resumed on the pool when the answer comes.
//
// The pool is never joined: at the end of the event loop the process ends at once, and a task that
// still waits for a dialog would otherwise keep it alive for ever.
class Runtime {
 public:
  explicit Runtime(std::size_t threads) : pool_(new asio::thread_pool(threads)) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return pool_->get_executor(); }

  // Starts `task` on the pool; nothing waits for it.
  void spawn(asio::awaitable<void> task) {
    asio::co_spawn(executor(), std::move(task), asio::detached);
  }

  // The work a task waits for: given `done`, it starts something that calls `done(result)` later,
  // from any thread.
  template <class R>
  using Start = std::function<void(std::function<void(R)>)>;

  // Suspends the calling task until `*start` has called `done(result)`, then resumes it on the
  // task's own executor with the result.
  //
  // Only a pointer travels into the awaited operation: pass the address of a local of the awaiting
  // coroutine (it lives until the task resumes). g++ 12 mishandles class-type objects captured into
  // an awaited operation (copied byte for byte and destroyed twice, GCC bug 100611), which showed
  // as invalid frees of captured strings.
  template <class R>
  static asio::awaitable<R> wait_for(const Start<R>* start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [start](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          (*start)([shared, executor](R result) {
            asio::post(executor, [shared, result = std::move(result)]() mutable {
              (*shared)(std::move(result));
            });
          });
        },
        asio::use_awaitable);
  }

  // Runs `*work` on a thread of its own (one per call: a long file write must not hold a pool
  // thread) and resumes the task on the pool with its result, or with `*on_failure` when no thread
  // can be started. Both must be locals of the awaiting coroutine, as for wait_for.
  template <class R>
  static asio::awaitable<R> on_own_thread(const std::function<R()>* work, const R* on_failure) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [work, on_failure](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto done = [shared, executor](R result) {
            asio::post(executor, [shared, result = std::move(result)]() mutable {
              (*shared)(std::move(result));
            });
          };
          try {
            std::thread([work, done] { done((*work)()); }).detach();
          } catch (const std::system_error&) {
            done(*on_failure);
          }
        },
        asio::use_awaitable);
  }

 private:
  asio::thread_pool* pool_;  // deliberately never destroyed, see above
};

}  // namespace qola::host
