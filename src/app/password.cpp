#include "app/password.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "platform/http/http.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::app {
namespace {

// The terminal's settings before the prompt, for the signal handler to put back.
int prompt_fd = -1;
termios prompt_saved{};
volatile std::sig_atomic_t prompt_restore = 0;

constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal at the prompt: echo back on, the prompt's line ended, then the signal's own end.
void on_prompt_signal(int signal_number) {
  if (prompt_restore) tcsetattr(prompt_fd, TCSANOW, &prompt_saved);
  if (prompt_fd >= 0 && write(prompt_fd, "\n", 1) < 0) {
    // Nothing to do about a terminal that went away.
  }
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered as this handler returns
}

// The controlling terminal, with echo switched off while it lives; the signals that end a
// process put the terminal back before they do.
class SilentTerminal {
 public:
  SilentTerminal() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
    if (!fd_) {
      throw Error(Kind::usage,
                  "no terminal to ask for the password on; pipe it in with --password-stdin");
    }
    prompt_fd = fd_.get();
    struct sigaction action {};
    action.sa_handler = &on_prompt_signal;
    sigemptyset(&action.sa_mask);
    for (int s : kPromptSignals) sigaddset(&action.sa_mask, s);
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], nullptr, &previous_[i]);
      // A signal the caller ignores (nohup, a background job) stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kPromptSignals[i], &action, nullptr);
    }
    if (tcgetattr(fd_.get(), &prompt_saved) == 0) {
      termios quiet = prompt_saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      quiet.c_lflag |= ECHONL;
      prompt_restore = 1;
      if (tcsetattr(fd_.get(), TCSAFLUSH, &quiet) != 0) prompt_restore = 0;
    }
  }
  ~SilentTerminal() {
    if (prompt_restore) tcsetattr(fd_.get(), TCSAFLUSH, &prompt_saved);
    prompt_restore = 0;
    for (size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &previous_[i], nullptr);
    }
    prompt_fd = -1;
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

  void say(const std::string& text) const {
    if (write(fd_.get(), text.data(), text.size()) < 0) {
      // A prompt that cannot be shown still leaves the terminal to type into.
    }
  }

  int fd() const { return fd_.get(); }

 private:
  sys::UniqueFd fd_;  // closed after the destructor has put the terminal back
  struct sigaction previous_[std::size(kPromptSignals)]{};
};

// The password's line from `fd`, which is `source` ("standard input", "the terminal").
std::optional<secrets::Secret> read_password_line(int fd, const std::string& source) {
  return read_wiped_line(fd, kMaxPasswordBytes,
                         {"cannot read the password from " + source,
                          "the password from " + source + " is longer than " +
                              std::to_string(kMaxPasswordBytes) + " bytes"});
}

}  // namespace

std::optional<secrets::Secret> read_wiped_line(int fd, std::size_t cap, const LineWords& words) {
  secrets::Secret line(cap + 1);  // room for a carriage return
  while (true) {
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(Kind::system, words.unreadable + ": " + std::strerror(errno));
    if (n == 0 && line.empty()) return std::nullopt;
    if (n == 0 || c == '\n') break;
    const bool kept = line.push_back(c);
    explicit_bzero(&c, 1);
    if (!kept) throw Error(Kind::usage, words.too_long);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > cap) throw Error(Kind::usage, words.too_long);
  return line;
}

secrets::Secret read_password(const std::string& member_id, bool from_stdin) {
  return read_secret_line("Password for " + member_id + " at the community site: ", from_stdin);
}

secrets::Secret read_secret_line(const std::string& prompt, bool from_stdin) {
  std::optional<secrets::Secret> line;
  if (from_stdin) {
    line = read_password_line(STDIN_FILENO, "standard input");
    if (!line) throw Error(Kind::usage, "--password-stdin: standard input holds no password line");
  } else {
    SilentTerminal terminal;
    terminal.say(prompt);
    line = read_password_line(terminal.fd(), "the terminal");
  }
  if (!line || line->empty()) throw Error(Kind::usage, "the password is empty");
  secrets::Secret password = std::move(*line);
  secrets::register_secret(password.str());
  return password;
}

}  // namespace ferry::app
