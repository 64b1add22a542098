#pragma once
// Ctrl-C during a whole-account run: the first one asks the run to stop after the article in
// hand has been recorded; a second one ends the process at once. The other signals that end a
// process from outside are taken the same way: SIGTERM, SIGHUP (the terminal closed) and
// SIGQUIT (Ctrl-\); a hang-up or quit the caller ignores (nohup, a background job) stays
// ignored.

namespace ferry::app {

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT until the guard goes.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) asks a wait to end, quietly and every time: for a wait
// that stops at once and cleans up after itself (the sign-in in a browser window). Installed
// until the guard goes.
class QuietStopGuard {
 public:
  QuietStopGuard();
  ~QuietStopGuard();
  QuietStopGuard(const QuietStopGuard&) = delete;
  QuietStopGuard& operator=(const QuietStopGuard&) = delete;
};

// Whether a stop has been asked for since a guard was installed.
bool stop_requested();

}  // namespace ferry::app
