#pragma once
// What the options' values look like in `--help` and how a count is read: a placeholder names
// what the value is (FILE, DIR, N, URL, ID), never the type it is stored in.

#include <CLI/CLI.hpp>
#include <string>

namespace ferry::app {

// A count of 1 or more, written in decimal (an optional "+", leading zeros allowed): anything
// else is the one usage error "OPTION takes a whole number from 1, not 'VALUE'". The value is
// handed on in plain decimal, so that "010" is ten (CLI11 alone would read it as octal): give it
// to the option with transform(), which may change the value, not check(). Shown as N.
CLI::Validator whole_number_from_one(const std::string& option);

}  // namespace ferry::app
