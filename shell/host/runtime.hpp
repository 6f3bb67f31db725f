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

  // Suspends the calling task until `start(done)` calls `done(result)` (from any thread), then
  // resumes it on the task's own executor with the result.
  template <class R, class Start>
  static asio::awaitable<R> wait_for(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [start = std::move(start)](auto handler) mutable {
          auto executor = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          start([shared, executor](R result) mutable {
            asio::post(executor, [shared, result = std::move(result)]() mutable {
              (*shared)(std::move(result));
            });
          });
        },
        asio::use_awaitable);
  }

  // Runs `work` on the GTK main thread and resumes the task on the pool with its result.
  template <class F, class R = std::invoke_result_t<F&>>
  static asio::awaitable<R> on_main_thread(F work) {
    return wait_for<R>([work = std::move(work)](std::function<void(R)> done) mutable {
      post_to_main_thread(
          [work = std::move(work), done = std::move(done)]() mutable { done(work()); });
    });
  }

  // Runs `work` on a thread of its own (one per call: a long file write must not hold a pool
  // thread) and resumes the task on the pool with its result. `on_failure` gives the result when
  // the thread cannot be started.
  template <class F, class R = std::invoke_result_t<F&>>
  static asio::awaitable<R> on_own_thread(F work, R on_failure) {
    return wait_for<R>([work = std::move(work),
                        on_failure = std::move(on_failure)](std::function<void(R)> done) mutable {
      try {
        std::thread([work = std::move(work), done]() mutable { done(work()); }).detach();
      } catch (const std::system_error&) {
        done(std::move(on_failure));
      }
    });
  }

 private:
  asio::thread_pool* pool_;  // deliberately never destroyed, see above
};

}  // namespace qola::host
