#pragma once
// The versions of the libraries ferry runs with, for `ferry --version`.

#include <string>

namespace ferry::sys {

// One line per library: libcurl with its TLS library (asked of the loaded library), then gumbo
// and RE2. Neither of those two can tell its version at run time, so theirs is the one pkg-config
// (or, where its file carries none, the Debian package) named when the build was configured.
std::string library_versions();

}  // namespace ferry::sys
