#pragma once

#include <cstddef>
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

}  // namespace ferry::app
