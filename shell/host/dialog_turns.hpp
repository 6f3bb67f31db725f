#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/platform_services.hpp"

namespace qola::host {

// The save dialog, shown for one request at a time: a call takes its turn when it is dispatched,
// in the order the page's calls arrive, and its dialog opens when every turn before it has been
// answered or given up. Each request still gets exactly one answer. Turns are taken, used and
// answered on the main thread; a turn may be given up (destroyed unused) on any thread.
class DialogTurns : public std::enable_shared_from_this<DialogTurns> {
 public:
  using Done = std::function<void(std::optional<std::string>)>;

  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept = default;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

    // Shows the dialog for `request` as soon as this turn comes; `done` receives the answer.
    void show(SaveDialogRequest request, Done done);

   private:
    friend class DialogTurns;
    Turn(std::shared_ptr<DialogTurns> turns, std::uint64_t number)
        : turns_(std::move(turns)), number_(number) {}
    std::shared_ptr<DialogTurns> turns_;
    std::uint64_t number_ = 0;
  };

  explicit DialogTurns(std::shared_ptr<SaveDialog> dialog) : dialog_(std::move(dialog)) {}

  Turn take_turn();

 private:
  struct Waiting {
    bool asked = false;
    SaveDialogRequest request;
    Done done;
  };

  void ask(std::uint64_t number, SaveDialogRequest request, Done done);
  void give_up(std::uint64_t number);
  void show_next();

  std::shared_ptr<SaveDialog> dialog_;
  std::map<std::uint64_t, Waiting> waiting_;  // by turn, oldest first
  std::uint64_t next_ = 1;
  bool open_ = false;
};

}  // namespace qola::host
