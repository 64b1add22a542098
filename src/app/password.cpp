#include "app/password.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "platform/http.hpp"

namespace ferry::app {
namespace {

// The controlling terminal, with echo switched off while it lives.
class SilentTerminal {
 public:
  SilentTerminal() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) {
      throw std::runtime_error(
          "no terminal to ask for the password on; pipe it in with --password-stdin");
    }
    if (tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      quiet.c_lflag |= ECHONL;
      restore_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~SilentTerminal() {
    if (restore_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    close(fd_);
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

  void say(const std::string& text) const {
    if (write(fd_, text.data(), text.size()) < 0) {
      // A prompt that cannot be shown still leaves the terminal to type into.
    }
  }

  std::string read_line() const {
    std::string line;
    char c = 0;
    while (true) {
      ssize_t n = read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      line += c;
    }
    return line;
  }

 private:
  int fd_;
  termios saved_{};
  bool restore_ = false;
};

}  // namespace

std::string read_password(const std::string& member_id, bool from_stdin) {
  std::string password;
  if (from_stdin) {
    if (!std::getline(std::cin, password) && password.empty()) {
      throw std::runtime_error("--password-stdin: standard input holds no password line");
    }
  } else {
    SilentTerminal terminal;
    terminal.say("Password for " + member_id + " at the community site: ");
    password = terminal.read_line();
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) throw std::runtime_error("the password is empty");
  http::register_secret(password);
  return password;
}

}  // namespace ferry::app
