#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/secrets/secret.hpp"

namespace ferry::app {

// The longest password read, in bytes; a longer one is refused.
inline constexpr size_t kMaxPasswordBytes = 4096;

// The member's password: the first line of standard input when `from_stdin`, otherwise asked
// for on the terminal with echo off. Never an option value: that would sit in the shell's
// history and in the process list. Read with read(2) straight into the secret's fixed buffer
// (no stdio buffer, no copy while it grows). Ctrl-C at the prompt puts the terminal back as it
// was and ends the process by that signal.
secrets::Secret read_password(const std::string& member_id, bool from_stdin);

// Any password read so: the first line of standard input when `from_stdin`, otherwise asked for
// on the terminal with echo off after `prompt` ("Application password for …: ").
secrets::Secret read_secret_line(const std::string& prompt, bool from_stdin);

// What read_wiped_line says when it fails.
struct LineWords {
  std::string unreadable;  // "cannot read the password from standard input"
  std::string too_long;    // "the password from standard input is longer than 4096 bytes"
};

// One line of `fd` holding a secret (a password, a line of cookies), read a byte at a time so
// that nothing after its line feed is taken, straight into a Secret with room for `cap` bytes
// and a carriage return (no copy left behind as it grows); without the line feed and a carriage
// return before it. Nothing at the end of the input with nothing read. Fails with ferry::Error:
// of kind system, `words.unreadable` + ": " + the errno's text, when `fd` cannot be read; of
// kind usage, `words.too_long`, when the line holds more than `cap` bytes.
std::optional<secrets::Secret> read_wiped_line(int fd, std::size_t cap, const LineWords& words);

}  // namespace ferry::app
