#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/platform_services.hpp"

namespace qola::testing {

// Stands in for the system's save dialog. Each request is recorded; it is answered at once from
// the scripted answers, or held open until the test answers it when none is scripted.
class FakeSaveDialog final : public host::SaveDialog {
 public:
  void show(host::SaveDialogRequest request,
            std::function<void(std::optional<std::string>)> done) override {
    requests.push_back(request);
    if (!scripted.empty()) {
      auto answer = scripted.front();
      scripted.pop_front();
      done(answer);
    } else {
      open.push_back(std::move(done));
    }
  }

  // Answers the oldest dialog still open.
  void answer(std::optional<std::string> path) {
    auto done = std::move(open.front());
    open.pop_front();
    done(std::move(path));
  }

  // Forgets every request and scripted answer (no dialog may be open).
  void forget() {
    requests.clear();
    scripted.clear();
  }

  std::vector<host::SaveDialogRequest> requests;
  std::deque<std::optional<std::string>> scripted;
  std::deque<std::function<void(std::optional<std::string>)>> open;
};

// Stands in for the system opener: records every address; fails with `failure` when it is set.
class FakeOpener final : public host::SystemOpener {
 public:
  core::Status open(std::string_view address) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    if (failure_) return core::failed(*failure_);
    return core::ok();
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // Forgets every address and the failure.
  void forget() {
    std::lock_guard lock(mutex_);
    opened_.clear();
    failure_.reset();
  }

  // Every later launch fails with this text (or succeeds again for nullopt).
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace qola::testing
