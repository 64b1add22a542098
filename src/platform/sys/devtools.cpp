// The DevTools browser's pipe and commands: each message framed by a NUL byte, written without a
// SIGPIPE, read within its deadline and a stop check, replies matched to their commands by id,
// events kept for next_event.
#include "platform/sys/devtools.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/json/json.hpp"
#include "platform/sys/devtools_detail.hpp"

namespace ferry::sys {
namespace {

using devtools_detail::browser_error;
using devtools_detail::errno_text;

// take_messages fails when the unfinished message left in buffer_ grows beyond this.
constexpr std::size_t kMaxMessageBytes = 64u << 20;  // of one message
// Once events_ holds more than this many events, the oldest one is dropped.
constexpr std::size_t kMaxKeptEvents = 4096;         // older ones are dropped
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// Milliseconds from now to `deadline`, 0 when it passed, at most one stop check apart.
int wait_ms(Deadline deadline, bool checking_stop) {
  // For example, a deadline 350 ms away gives 100 when stop is checked and 350 when it is not.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  if (checking_stop && left > kStopCheck) left = kStopCheck;
  return static_cast<int>(left.count());
}

// A message read as JSON, refused when it nests deeper than json::kMaxDepth.
nlohmann::json parse_message(std::string_view text) {
  std::optional<nlohmann::json> message = json::read(text);
  if (!message) throw browser_error("the browser sent a message nested too deep");
  if (!message->is_object()) throw browser_error("the browser sent a message that is not JSON");
  return std::move(*message);
}

std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing member, or one that is not a string, gives the empty string.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing member, or one that is not a boolean, counts as false.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Writes all of `bytes` to the pipe `fd` by `deadline`, without a SIGPIPE when the reader has
// gone: that is a failure like any other.
void write_to_pipe(int fd, std::string_view bytes, Deadline deadline) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // With SIGPIPE blocked in this thread, writing to a pipe whose reader has gone fails with EPIPE
  // instead of raising a signal; the previous mask is restored below.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  int failure = 0;
  while (!bytes.empty() && failure == 0) {
    pollfd ready{fd, POLLOUT, 0};
    const int waited = ::poll(&ready, 1, wait_ms(deadline, false));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) {
      // A poll that times out, which happens once the deadline has passed, is reported as
      // ETIMEDOUT.
      failure = waited == 0 ? ETIMEDOUT : errno;
      break;
    }
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (failure == EPIPE) {
    const timespec none{0, 0};
    // The pending SIGPIPE has to be taken before the mask is restored, or it would be delivered at
    // that moment.
    sigtimedwait(&pipe_signal, nullptr, &none);  // the SIGPIPE this write raised, taken back
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure == EPIPE) throw browser_error("the browser has ended");
  if (failure != 0)
    throw browser_error("cannot send a command to the browser: " + errno_text(failure));
}
}  // namespace

Browser::Browser(BrowserOptions options) : options_(std::move(options)) {
  // The destructor does not run when a constructor throws, so this handler itself kills the
  // browser at once and removes its profile before rethrowing.
  try {
    start();
    const nlohmann::json version = call("Browser.getVersion");
    product_ = text_member(version, "product");
  } catch (...) {
    end_processes(std::chrono::milliseconds(0));
    remove_profile();
    throw;
  }
}

Browser::~Browser() {
  // The processes are killed only when a child was started and has not yet been reaped.
  if (pid_ > 0 && !exit_status_) end_processes(std::chrono::milliseconds(0));
  remove_profile();
}
void Browser::send(const nlohmann::json& message) {
  std::string text = json::dump(message);
  // The NUL byte ends the message on the pipe.
  text.push_back('\0');
  write_to_pipe(to_browser_.get(), text, std::chrono::steady_clock::now() + options_.reply_timeout);
}

bool Browser::read_some(Deadline deadline) {
  // Once the end of file has been seen, no further read is tried.
  if (ended_) return false;
  for (;;) {
    // stop is checked before each poll, and wait_ms caps each poll at 100 ms while stop is set, so
    // a stop request is noticed within about 100 ms.
    if (options_.stop && options_.stop()) throw Stopped();
    pollfd ready{from_browser_.get(), POLLIN, 0};
    const int waited = ::poll(&ready, 1, wait_ms(deadline, static_cast<bool>(options_.stop)));
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) throw browser_error("cannot read from the browser: " + errno_text(errno));
    if (waited == 0) {
      // When a poll ends at the 100 ms cap before the deadline, the loop polls again; at the
      // deadline it returns true without data, and the caller checks the time.
      if (std::chrono::steady_clock::now() >= deadline) return true;
      continue;
    }
    char chunk[65536];
    const ssize_t n = ::read(from_browser_.get(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw browser_error("cannot read from the browser: " + errno_text(errno));
    if (n == 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    take_messages();
    // Returns after a single chunk, even if that chunk did not complete a message.
    return true;
  }
}

void Browser::take_messages() {
  size_t start = 0;
  // Each NUL-terminated message in buffer_ is parsed in turn; start marks where the next one
  // begins.
  for (size_t end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0', start)) {
    nlohmann::json message = parse_message(std::string_view(buffer_).substr(start, end - start));
    start = end + 1;
    auto id = message.find("id");
    // Messages with an integer id are replies, and those with a method are events; any other
    // message is dropped.
    if (id != message.end() && id->is_number_integer()) {
      replies_.emplace_back(id->get<long>(), std::move(message));
    } else if (message.contains("method")) {
      events_.push_back(std::move(message));
      if (events_.size() > kMaxKeptEvents) events_.pop_front();
    }
  }
  // The consumed prefix is erased, and a partial message at the tail stays for the next read.
  buffer_.erase(0, start);
  if (buffer_.size() > kMaxMessageBytes) {
    throw browser_error("the browser sent a message larger than 64 MiB");
  }
}

nlohmann::json Browser::call(std::string_view method, nlohmann::json params) {
  // The id is taken even when the call then fails because the browser has ended.
  const long id = next_id_++;
  const std::string name(method);
  if (ended_) throw browser_error("the browser has ended");
  send({{"id", id}, {"method", name}, {"params", std::move(params)}});
  const Deadline deadline = std::chrono::steady_clock::now() + options_.reply_timeout;
  for (;;) {
    // Replies that belong to other ids stay in replies_ for their own calls.
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
      if (it->first != id) continue;
      nlohmann::json reply = std::move(it->second);
      replies_.erase(it);
      if (auto error = reply.find("error"); error != reply.end()) {
        const std::string why = error->is_object() ? text_member(*error, "message") : std::string();
        throw browser_error("the browser refused " + name + ": " +
                            (why.empty() ? "no reason given" : why));
      }
      auto result = reply.find("result");
      // A reply without a result gives an empty object.
      return result != reply.end() ? std::move(*result) : nlohmann::json::object();
    }
    if (!read_some(deadline)) throw browser_error("the browser ended before it answered " + name);
    // read_some returns true once the deadline has passed, so that case ends here as a time-out.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw browser_error("the browser did not answer " + name + " within " +
                          std::to_string(options_.reply_timeout.count()) + " s");
    }
  }
}

std::optional<nlohmann::json> Browser::next_event(Deadline deadline) {
  while (events_.empty()) {
    // Stops waiting at the end of file or at the deadline, whichever comes first.
    if (!read_some(deadline) || std::chrono::steady_clock::now() >= deadline) break;
  }
  if (events_.empty()) return std::nullopt;
  nlohmann::json event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::vector<BrowserCookie> Browser::cookies() {
  const nlohmann::json result = call("Storage.getCookies");
  std::vector<BrowserCookie> cookies;
  auto list = result.find("cookies");
  if (list == result.end() || !list->is_array()) {
    throw browser_error("the browser's reply to Storage.getCookies holds no cookie list");
  }
  for (const nlohmann::json& entry : *list) {
    // Entries that are not objects are skipped; missing fields become empty strings or false.
    if (!entry.is_object()) continue;
    cookies.push_back({text_member(entry, "name"), text_member(entry, "value"),
                       text_member(entry, "domain"), text_member(entry, "path"),
                       flag_member(entry, "secure"), flag_member(entry, "httpOnly")});
  }
  return cookies;
}

std::vector<BrowserTarget> Browser::targets() {
  const nlohmann::json result = call("Target.getTargets");
  std::vector<BrowserTarget> targets;
  auto list = result.find("targetInfos");
  if (list == result.end() || !list->is_array()) {
    throw browser_error("the browser's reply to Target.getTargets holds no target list");
  }
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    targets.push_back(
        {text_member(entry, "targetId"), text_member(entry, "type"), text_member(entry, "url")});
  }
  return targets;
}

std::optional<std::string> Browser::page_url() {
  for (const BrowserTarget& target : targets()) {
    // The first page in the order the browser listed its targets.
    if (target.type == "page") return target.url;
  }
  return std::nullopt;
}

}  // namespace ferry::sys
