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
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "host/in_flight.hpp"
#include "host/main_thread.hpp"

namespace qola::host {

// The asynchronous runtime on which every admitted command call runs as one detached task. A task
// that waits for the main thread (a dialog) or for a file write holds no thread of the pool while
// it waits: it is resumed on the pool when the answer comes.
//
// The pool is never joined: at the end of the event loop the process ends, and a task that still
// waits for a dialog would otherwise keep it alive for ever. Work that must not be cut off by the
// end of the process (a file being written) holds the exit instead; see hold_exit.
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

  // Work on the main thread that answers later: given `done`, it starts something (a dialog) that
  // calls `done(result)` once, on the main thread.
  template <class R>
  using MainThreadWork = std::function<void(std::function<void(R)>)>;

  // Runs `*work` on the main thread and suspends the calling task until it has called
  // `done(result)`; the task resumes on its own executor with the result.
  //
  // COMPILER WORKAROUND (g++ 12.2, GCC bug 100611): objects of class type that appear in a
  // co_await expression (a lambda or a std::function passed by value into the awaited operation)
  // are copied byte for byte and destroyed twice, which showed as invalid frees under -O3 and
  // ASan. So only pointers travel into the waits below: pass the address of a local of the
  // awaiting coroutine (it lives until the task resumes). Remove when the project's compiler has
  // the fix (GCC 13) and the unit tests pass under ASan with the work passed by value.
  template <class R>
  static asio::awaitable<R> on_main_thread(const MainThreadWork<R>* work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [work](auto handler) {
          auto resume = resumer<R>(std::move(handler));
          post_to_main_thread([work, resume] { (*work)(resume); });
        },
        asio::use_awaitable);
  }

  // Runs `*work` on a thread of its own (one per call: a long file write must not hold a pool
  // thread) and resumes the task on the pool with its result, or with `*on_failure` when no thread
  // can be started. Both must be locals of the awaiting coroutine, as for on_main_thread.
  template <class R>
  static asio::awaitable<R> on_own_thread(const std::function<R()>* work, const R* on_failure) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [work, on_failure](auto handler) {
          auto resume = resumer<R>(std::move(handler));
          try {
            std::thread([work, resume] { resume((*work)()); }).detach();
          } catch (const std::system_error&) {
            resume(*on_failure);
          }
        },
        asio::use_awaitable);
  }

  // Holds the end of the process until the token is given back: the end of the event loop waits
  // for every hold (with a bound, see wait_for_holds). Taken by work that would lose the user's
  // data if it were cut off, such as an export whose file the user has already chosen.
  InFlight::Token hold_exit() { return exit_holds_.enter(); }

  // Holds taken and not yet given back.
  std::size_t holds() const { return exit_holds_.count(); }

  // Waits until no hold is left or `bound` has passed; true when none is left.
  bool wait_for_holds(std::chrono::steady_clock::duration bound) const {
    return exit_holds_.wait_until_idle(std::chrono::steady_clock::now() + bound);
  }

 private:
  // A function that resumes the suspended task with a result, from any thread, exactly once.
  template <class R, class Handler>
  static std::function<void(R)> resumer(Handler handler) {
    auto executor = asio::get_associated_executor(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared, executor](R result) {
      asio::post(executor,
                 [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
    };
  }

  asio::thread_pool* pool_;  // deliberately never destroyed, see above
  InFlight exit_holds_;
};

}  // namespace qola::host
