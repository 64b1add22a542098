#include "app/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace ferry::app {
namespace {

volatile std::sig_atomic_t requests = 0;
struct sigaction previous_int {};
struct sigaction previous_term {};

void on_signal(int signal_number) {
  if (requests > 0) {
    // Every step already on disk is consistent; whatever was in flight shows as pending.
    _exit(128 + signal_number);
  }
  requests = 1;
  static const char message[] =
      "\nferry: stopping after the current article (press Ctrl-C again to stop at once)\n";
  if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    // Nothing to do about a closed error stream inside a signal handler.
  }
}

void on_quiet_signal(int) { requests = 1; }

void install(void (*handler)(int)) {
  requests = 0;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

}  // namespace

QuietStopGuard::QuietStopGuard() { install(&on_quiet_signal); }

QuietStopGuard::~QuietStopGuard() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
}

InterruptGuard::InterruptGuard() {
  requests = 0;
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
}

bool stop_requested() { return requests != 0; }

}  // namespace ferry::app
