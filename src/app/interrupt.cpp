#include "app/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <iterator>

namespace ferry::app {
namespace {

volatile std::sig_atomic_t requests = 0;

// The signals taken; those after the first two stay ignored when the caller ignores them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kAlwaysTaken = 2;
struct sigaction previous[std::size(kStopSignals)]{};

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
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &previous[i]);
    if (i >= kAlwaysTaken && previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &action, nullptr);
  }
}

void restore() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &previous[i], nullptr);
  }
}

}  // namespace

QuietStopGuard::QuietStopGuard() { install(&on_quiet_signal); }

QuietStopGuard::~QuietStopGuard() { restore(); }

InterruptGuard::InterruptGuard() { install(&on_signal); }

InterruptGuard::~InterruptGuard() { restore(); }

bool stop_requested() { return requests != 0; }

}  // namespace ferry::app
