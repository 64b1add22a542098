#pragma once
// Opening an address in the user's default web browser.

#include <string>

namespace ferry::sys {

// Starts the desktop's opener (xdg-open; open on macOS) on `url` without a shell and without
// waiting for it. Returns whether the opener could be started.
bool open_in_browser(const std::string& url);

}  // namespace ferry::sys
