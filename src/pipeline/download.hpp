#pragma once
// Fetching one address into a file: for `ferry download`, and for the media stage's staged files.

#include <cstdio>
#include <string>

#include "platform/error.hpp"
#include "platform/http/http.hpp"

namespace ferry::pipeline {

// A reply whose status is not 2xx: an error page is no medium and no download (kind reply).
struct StatusError : ferry::Error {
  StatusError(const std::string& message, long reply_status)
      : ferry::Error(Kind::reply, message), status(reply_status) {}
  long status;
};

// GETs `url` through `client` without the User-agent map and without cookies, following redirects,
// and writes the body into `sink` as it arrives, any content encoding undone, then flushes it. A
// reply whose status is not 2xx fails with StatusError, naming the address (redacted) and the
// status, once its body has gone to `sink`; the caller throws those bytes away. Other failures pass
// on.
void fetch_into(http::Client& client, const std::string& url, std::FILE* sink);

// Fetches `url` into the file `file_name` so that the file changes only when the whole body came:
// the body goes to a new temporary file beside it (same directory, created exclusively), which is
// flushed to disk and renamed onto `file_name` at the end. On any failure (an error status, a
// refused, dropped or stalled connection, a short body, a full disk) the temporary file is
// removed and an existing `file_name` is left exactly as it was. A `file_name` that is a symbolic
// link has its target replaced; one that exists as anything but a regular file (a directory, a
// device) is refused before anything is sent. A replaced file keeps its permission bits; a new
// one gets the usual ones (0666 less the umask).
void download(http::Client& client, const std::string& url, const std::string& file_name);

}  // namespace ferry::pipeline
