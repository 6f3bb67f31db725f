/*
 * Starts the program by running the shell; main then returns zero.
 */
#include "app/shell.hpp"

int main() {
  qola::app::run_shell();
}
