// Mending a cut-off tail: when the journal is opened, a last line without its line feed (cut off,
// as by a power cut) is removed and its article recorded again, whole, as pending for every
// place; an empty journal gets its header line.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "pipeline/journal.hpp"
#include "pipeline/journal_detail.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/sys/files.hpp"

namespace ferry::pipeline {

using detail::field;
using detail::now_text;
using detail::sync;
using detail::write_all;

namespace {

constexpr const char* kHeader =
    "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";

}  // namespace

void Journal::read_and_mend() {
  // Read under the journal's own lock, through the descriptor that holds it: whole lines only.
  const detail::ShortLock guard(fd_.get(), path_);
  sys::ReadAll read = sys::read_all(fd_.get());
  if (read.fault) throw detail::read_error(path_, read.fault.error);
  detail::Parsed parsed = detail::parse(read.bytes, path_);
  warnings_ = std::move(parsed.warnings);
  if (parsed.torn) {
    // The cut-off line goes; its article is recorded again, whole, as pending everywhere.
    if (::ftruncate(fd_.get(), static_cast<off_t>(parsed.complete_size)) != 0) {
      throw JournalError("cannot repair the journal '" + path_.string() +
                         "': " + std::strerror(errno));
    }
  }
  if (parsed.complete_size == 0) {
    write_all(fd_.get(), kHeader, path_);
    sync(fd_.get(), path_);
  }
  if (parsed.torn && parsed.torn->address) {
    JournalLine& again = parsed.lines.back();
    again.time = now_text();
    again.detail = "line " + std::to_string(parsed.torn->number) +
                   " was cut off and is recorded again here: " + parsed.torn->text;
    write_all(fd_.get(),
              again.time + "\t" + field(again.address) + "\tpending\t" +
                  field(secrets::redact(again.detail)) + "\t" + std::string(kEveryPlace) + "\n",
              path_);
    sync(fd_.get(), path_);
  }
  PlaceStates mine = detail::resolve(parsed.lines, place_);
  for (const auto& [address, line] : mine.last) {
    std::optional<std::string> post;
    if (mine.states.at(address) == LedgerState::done) post = post_address(line->detail);
    if (post) posts_[address] = std::move(*post);
  }
  states_ = std::move(mine.states);
  since_ = std::move(mine.since);
}

}  // namespace ferry::pipeline
