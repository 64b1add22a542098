#pragma once

#include <string>

#include "platform/owned.hpp"

namespace ferry::app {

// The member's password: the first line of standard input when `from_stdin`, otherwise asked
// for on the terminal with echo off. Never an option value: that would sit in the shell's
// history and in the process list.
std::string read_password(const std::string& member_id, bool from_stdin);

}  // namespace ferry::app
