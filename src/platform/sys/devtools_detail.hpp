#pragma once
// What the two halves of the DevTools browser share (devtools.cpp: the pipe's framing and the
// browser's commands; devtools_process.cpp: finding, starting and ending the browser's
// processes): how they fail.

#include <cstring>
#include <string>

#include "platform/error.hpp"

namespace ferry::sys::devtools_detail {

inline Error browser_error(const std::string& message) { return Error(Kind::system, message); }

inline std::string errno_text(int error) { return std::strerror(error); }

}  // namespace ferry::sys::devtools_detail
