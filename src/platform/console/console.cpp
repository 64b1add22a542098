/*
 * Routes every console write through two helpers: transcript lines and command results go to
 * standard output, prefixed diagnostics go to standard error, and all text except the unredacted
 * body is redacted first.
 */
#include "platform/console/console.hpp"

#include <iostream>

#include "platform/secrets/redaction.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::console {
namespace {

void to_stdout(std::string_view text) {
  std::cout << text << '\n';
  std::cout.flush();
}

void to_stderr(std::string_view prefix, std::string_view text) {
  // Standard output is flushed first so that a diagnostic never overtakes transcript lines written
  // before it; std::endl then flushes the error line itself.
  std::cout.flush();
  std::cerr << prefix << clean(text) << std::endl;
}

}  // namespace

void line(std::string_view text) { to_stdout(clean(text)); }

void body(std::string_view text) { to_stdout(text::keeping_line_breaks(secrets::redact(text))); }

void unredacted_body(std::string_view text) { to_stdout(text::keeping_line_breaks(text)); }

std::string clean(std::string_view text) { return text::one_line(secrets::redact(text)); }

void warning(std::string_view text) { to_stderr("ferry: warning: ", text); }
void error(std::string_view text) { to_stderr("ferry: error: ", text); }
void say(std::string_view text) { to_stderr("ferry: ", text); }
void progress(std::string_view text) { to_stderr("", text); }
void trace(std::string_view text) { to_stderr("ferry: http: ", text); }

}  // namespace ferry::console
