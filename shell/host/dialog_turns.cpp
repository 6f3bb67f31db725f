/*
 * Shows save dialogs one at a time in turn order. take_turn reserves a numbered, unasked entry in
 * waiting_; a Turn later fills it through ask or drops it through give_up. show_next opens the
 * dialog only for the lowest-numbered entry, once that entry is asked and no dialog is open, and
 * each answer leads to the next.
 */
#include "host/dialog_turns.hpp"

#include "host/main_thread.hpp"

namespace qola::host {

DialogTurns::Turn::~Turn() {
  if (!turns_) return;
  // Given up unused: the task that held it may end on any thread.
  post_to_main_thread([turns = std::move(turns_), number = number_] { turns->give_up(number); });
}

void DialogTurns::Turn::show(SaveDialogRequest request, Done done) {
  // Moving turns_ out leaves the Turn empty, so its destructor does not also give the turn up.
  auto turns = std::move(turns_);
  turns->ask(number_, std::move(request), std::move(done));
}

DialogTurns::Turn DialogTurns::take_turn() {
  const std::uint64_t number = next_++;
  waiting_.emplace(number, Waiting{});
  return Turn(shared_from_this(), number);
}

void DialogTurns::ask(std::uint64_t number, SaveDialogRequest request, Done done) {
  auto& waiting = waiting_[number];
  waiting = Waiting{true, std::move(request), std::move(done)};
  show_next();
}

void DialogTurns::give_up(std::uint64_t number) {
  waiting_.erase(number);
  show_next();
}

void DialogTurns::show_next() {
  // An oldest turn not yet asked holds back later asked ones, which keeps arrival order.
  if (open_ || waiting_.empty() || !waiting_.begin()->second.asked) return;
  Waiting next = std::move(waiting_.begin()->second);
  waiting_.erase(waiting_.begin());
  open_ = true;
  // The callback holds self, so DialogTurns lives at least until the dialog answers.
  dialog_->show(std::move(next.request), [self = shared_from_this(), done = std::move(next.done)](
                                             std::optional<std::string> chosen) {
    // Cleared before done runs, so the show_next call after it can open the next dialog.
    self->open_ = false;
    done(std::move(chosen));
    self->show_next();
  });
}

}  // namespace qola::host
