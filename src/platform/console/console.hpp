#pragma once
// What ferry writes on the console, in one place. Standard output carries the transcript lines
// (the article in hand, its media, its publication), UTF-8, one message a line, flushed at once
// so that they keep their order with standard error and survive an interruption. Standard error
// carries everything ferry says about the run: warnings, errors, progress and summaries. Every
// line on standard error goes through one policy: registered secrets and secret-named query
// values masked (redaction.hpp), then control characters escaped (one_line.hpp), so that quoted
// text from a page or a reply stays one line and cannot drive a terminal. The fixed texts of
// the transcript are named in transcript.hpp.

#include <string>
#include <string_view>

namespace ferry::console {

// `text` on standard output, as it is, then a line feed.
void line(std::string_view text);

// The one policy of standard error: `text` redacted, then on one line.
std::string clean(std::string_view text);

// "ferry: warning: TEXT" on standard error.
void warning(std::string_view text);
// "ferry: error: TEXT" on standard error.
void error(std::string_view text);
// "ferry: TEXT" on standard error: a summary, an article that did not go through.
void say(std::string_view text);
// "TEXT" on standard error, without a prefix: a progress line of the batch.
void progress(std::string_view text);
// "ferry: http: TEXT" on standard error: a line of the request trace (--verbose).
void trace(std::string_view text);

}  // namespace ferry::console
