#pragma once
// What ferry writes on the console, in one place. Standard output carries the transcript lines
// (the article in hand, its media, its publication) and what a command prints as its result,
// UTF-8, one message a line, flushed at once so that they keep their order with standard error
// and survive an interruption. Standard error carries everything ferry says about the run:
// warnings, errors, progress and summaries. Every line on either goes through one policy:
// registered secrets and secret-named query values masked (redaction.hpp), then control
// characters escaped (one_line.hpp), so that quoted text from a page or a reply (a title, a
// blog's or a site's name) stays one line and cannot drive a terminal. The one exception is a
// reply's body that a command prints on purpose: its line breaks are kept (body()), and the
// token exchange's is not redacted (unredacted_body()). The fixed texts of the transcript are
// named in transcript.hpp.

#include <string>
#include <string_view>

namespace ferry::console {

// `text` on standard output, redacted and on one line (clean()), then a line feed.
void line(std::string_view text);

// A reply's body that a command prints as its result (the blog's information, a page of its
// posts) on standard output, then a line feed: redacted, its line breaks (LF, CR LF) kept and
// every other control character escaped (text::keeping_line_breaks).
void body(std::string_view text);

// The token exchange's reply, as body() writes it but not redacted: the one place where ferry
// shows the access token, for the user to copy it into info.conf.
void unredacted_body(std::string_view text);

// The one policy of both streams' lines: `text` redacted, then on one line.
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
