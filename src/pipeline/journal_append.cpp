// The journal's locks and appending: the place's lock taken when the journal is opened (one run
// per place), each line appended whole under the journal's own short lock and synced, and what
// the run itself records kept for its questions.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "pipeline/journal.hpp"
#include "pipeline/journal_detail.hpp"
#include "pipeline/place_names.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline {
namespace detail {

std::string now_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  return buffer;
}

void write_all(int fd, const std::string& text, const std::filesystem::path& path) {
  if (sys::FileFault fault = sys::write_all(fd, text)) {
    throw JournalError("cannot write the journal '" + path.string() +
                       "': " + std::strerror(fault.error));
  }
}

void sync(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) {
    throw JournalError("cannot sync the journal '" + path.string() +
                       "' to disk: " + std::strerror(errno));
  }
}

ShortLock::ShortLock(int fd, const std::filesystem::path& path) : fd_(fd) {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      throw JournalError("cannot lock the journal '" + path.string() +
                         "': " + std::strerror(errno));
    }
  }
}

ShortLock::~ShortLock() { ::flock(fd_, LOCK_UN); }

}  // namespace detail

using detail::field;
using detail::host_port;
using detail::HostPort;
using detail::not_regular;
using detail::now_text;
using detail::open_error;
using detail::ShortLock;
using detail::sync;
using detail::write_all;

namespace {

// Makes the journal's name in its directory durable, so that a power cut after its first
// records cannot leave a directory without it.
void sync_directory(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const sys::FileFault fault = sys::sync_directory(parent);
  if (fault.step == sys::FileStep::open) {
    throw JournalError("cannot open the journal's directory '" + parent.string() +
                       "' to sync it: " + std::strerror(fault.error));
  }
  // A file system that cannot sync a directory (EINVAL) keeps names durable by itself.
  if (fault && fault.error != EINVAL) {
    throw JournalError("cannot sync the journal's directory '" + parent.string() +
                       "': " + std::strerror(fault.error));
  }
}

void check_regular(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw not_regular(path);
}

JournalError in_use(const std::filesystem::path& path) {
  return JournalError("the journal '" + path.string() +
                      "' is in use by another ferry run; wait for it to end, or give "
                      "another file with --journal");
}

// The place's name in a lock file's name: its host, and "_PORT" when it names a port; any byte
// but a letter, a digit, '.' and '-' becomes '_'.
std::string lock_label(const Place& place) {
  std::optional<HostPort> origin = host_port(place.origin);
  return place_name(
      origin ? origin->host + (origin->port.empty() ? "" : ":" + origin->port) : place.origin, '_');
}

// The place's lock beside the journal, held: one run per place. Fails as another run's journal
// when another run holds it.
sys::UniqueFd take_place_lock(const std::filesystem::path& journal, const Place& place) {
  const std::filesystem::path lock_path = place_lock_path(journal, place);
  sys::UniqueFd lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock) {
    throw JournalError("cannot open the journal's lock '" + lock_path.string() +
                       "': " + std::strerror(errno));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw in_use(journal);
    throw JournalError("cannot lock the journal '" + journal.string() +
                       "': " + std::strerror(errno));
  }
  return lock;
}

}  // namespace

std::filesystem::path place_lock_path(const std::filesystem::path& journal, const Place& place) {
  return journal.parent_path() /
         ("." + journal.filename().string() + "." + lock_label(place) + ".lock");
}

Journal::Journal(std::filesystem::path path, Place place)
    : path_(std::move(path)), place_(std::move(place)) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  sys::UniqueFd fd(::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  const bool created = static_cast<bool>(fd);
  if (!fd && errno == EEXIST) fd.reset(::open(path_.c_str(), kFlags));
  if (!fd) throw open_error(path_, errno);
  check_regular(fd.get(), path_);
  if (created) sync_directory(path_);
  lock_ = take_place_lock(path_, place_);
  fd_ = std::move(fd);
  read_and_mend();
}

Journal::~Journal() = default;

std::optional<LedgerState> Journal::state(const std::string& address) const {
  auto it = states_.find(field(address));
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void Journal::append(const std::string& line) {
  const ShortLock guard(fd_.get(), path_);
  write_all(fd_.get(), line, path_);
  sync(fd_.get(), path_);
}

void Journal::record(const std::string& address, LedgerState outcome, const std::string& detail) {
  const std::string now = now_text();
  const std::string key = field(address);
  append(now + "\t" + key + "\t" + state_name(outcome) + "\t" + field(secrets::redact(detail)) +
         "\t" + place_.origin + "\n");
  auto known = states_.find(key);
  if (outcome != LedgerState::started) {
    since_.erase(key);
  } else if (known == states_.end() || known->second != LedgerState::started) {
    since_[key] = now;
  }
  states_[key] = outcome;
  std::optional<std::string> post;
  if (outcome == LedgerState::done) post = post_address(field(secrets::redact(detail)));
  if (post) {
    posts_[key] = std::move(*post);
  } else {
    posts_.erase(key);
  }
}

std::optional<std::string> Journal::pending_since(const std::string& address) const {
  auto it = since_.find(field(address));
  if (it == since_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Journal::published_at(const std::string& address) const {
  const std::string key = field(address);
  auto known = states_.find(key);
  if (known == states_.end() || known->second != LedgerState::done) return std::nullopt;
  auto post = posts_.find(key);
  return post == posts_.end() ? place_.origin : post->second;
}

}  // namespace ferry::pipeline
