#include "support/helpers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>

#include "app/run_context.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "support/standin.hpp"

extern char** environ;

namespace ferry::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  if (const char* now = std::getenv("TZ")) previous_ = now;
  setenv("TZ", zone.c_str(), 1);
  // tzset makes the C library reread TZ; without it, local-time conversions would keep the zone
  // already loaded.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_) {
    setenv("TZ", previous_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("ferry-test-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto file = path_ / name;
  std::ofstream out(file, std::ios::binary);
  // The stream is checked after writing, so a failed open and a failed write both throw; an
  // existing file is truncated.
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened inserts nothing, so the result is "" rather than an error.
  text << in.rdbuf();
  return text.str();
}

// Only text written through std::cout is captured; output written straight to file descriptor 1
// bypasses this buffer.
StdoutCapture::StdoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}

StdoutCapture::~StdoutCapture() { std::cout.rdbuf(previous_); }

std::vector<std::string> StdoutCapture::lines() const { return split_lines(str()); }

StderrCapture::StderrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}

StderrCapture::~StderrCapture() { std::cerr.rdbuf(previous_); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // A final newline adds no empty line: "a\n\nb" gives "a", "", "b", "a\n" gives just "a", and
    // "" gives no lines at all.
    start = end + 1;
  }
  return lines;
}

FerryProcess::FerryProcess(const std::vector<std::string>& args, const ProcessOptions& options)
    : options_(options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; the dup2 actions give the child its own copies
  // on descriptors 0, 1 and 2, and those copies do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Inherited variables go into a map first, so options.env overrides them by name; a variable can
  // be set to "" this way but cannot be removed.
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = options.wrapper;
  argv_strings.push_back(FERRY_BINARY);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child starts with SIGINT (and SIGPIPE, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ) at its
  // default, whatever the test runner set (nohup, a background job).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGPIPE, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so a wrapper's first word must be a path; with a wrapper,
  // the binary and args are just further arguments to it.
  const char* program = options.wrapper.empty() ? FERRY_BINARY : options.wrapper.front().c_str();
  int rc = posix_spawn(&pid, program, &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // Closing the child's ends here means the parent reads end of file once the child, and anything
  // it started, closes its own ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ferry: ") + std::strerror(rc));
  pid_ = pid;
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // Standard input is written at once (it fits a pipe's buffer), so a process the test does not
  // finish right away still gets it.
  ::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  while (written < options_.input.size()) {
    ssize_t w = write(in_pipe[1], options_.input.data() + written, options_.input.size() - written);
    // A failed write, such as EPIPE from a child that has already exited now that SIGPIPE is
    // ignored, stops feeding input instead of ending the test process.
    if (w <= 0) break;
    written += static_cast<size_t>(w);
  }
  close(in_pipe[1]);
}

FerryProcess::~FerryProcess() {
  if (!finished_) {
    kill(pid_, SIGKILL);
    // finish() after SIGKILL drains and closes the pipes and reaps the child.
    finish();
  }
}

void FerryProcess::signal(int signal_number) const { kill(pid_, signal_number); }

// Reads what the child has written, waiting up to `wait_ms` for it; a stream that ends is closed.
void FerryProcess::read_output(int wait_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0 || poll(fds, static_cast<nfds_t>(n), wait_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[8192];
    ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
    bool is_out = fds[i].fd == out_;
    if (r > 0) {
      (is_out ? seen_out_ : seen_err_).append(buffer, static_cast<size_t>(r));
    } else {
      // A read that returns 0 (the writer closed) or an error closes that stream and sets it to
      // -1, which drops it from later polls.
      close(fds[i].fd);
      (is_out ? out_ : err_) = -1;
    }
  }
}

ProcessResult FerryProcess::finish() {
  finished_ = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeout_seconds);
  bool killed = false;
  while (out_ >= 0 || err_ >= 0) {
    // Past the deadline the child is killed once; reading goes on until both pipes close.
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      kill(pid_, SIGKILL);
      killed = true;
    }
    read_output(200);
  }
  ProcessResult result;
  result.out = std::move(seen_out_);
  result.err = std::move(seen_err_);
  int status = 0;
  rusage usage{};
  // Reaping waits until both pipes have closed; wait4 also fills usage with the child's peak
  // memory and CPU time.
  wait4(pid_, &status, 0, &usage);
  result.peak_rss_kb = usage.ru_maxrss;
  // Seconds and microseconds are summed separately: 1 s 250000 µs of user time and 0 s 500000 µs
  // of system time give 1000 + 750 = 1750 ms.
  result.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  // A child killed by a signal reports 128 plus the signal's number, as a shell does: SIGKILL (9)
  // gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

size_t occurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

bool FerryProcess::wait_for(const std::string& text, int times, std::chrono::milliseconds limit) {
  auto seen = [&] {
    return occurrences(seen_out_, text) >= static_cast<size_t>(times) ||
           occurrences(seen_err_, text) >= static_cast<size_t>(times);
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Stops as soon as either stream alone holds enough copies (counts are not added across the
  // two), once both streams have closed, or when `limit` passes.
  while (!seen() && (out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) {
    read_output(100);
  }
  return seen();
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zero port in address lets the kernel pick a free one, which getsockname then reads back.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  // Once the socket is closed nothing listens on that port, so a connection to it is refused as
  // long as no other process takes it.
  close(fd);
  return ntohs(address.sin_port);
}

ProcessResult run_ferry(const std::vector<std::string>& args, const ProcessOptions& options) {
  FerryProcess process(args, options);
  return process.finish();
}

ProcessResult run_command(const std::vector<std::string>& argv, ProcessOptions options) {
  // bash runs the command and drops the ferry path that FerryProcess appends to the wrapper.
  options.wrapper = {"/bin/bash", "-c", "exec \"${@:1:$#-1}\"", "bash"};
  // For example, argv {"ls", "-l"} runs bash with $@ = ls -l FERRY_BINARY; "${@:1:$#-1}" keeps all
  // but the last word, so bash execs ls -l.
  options.wrapper.insert(options.wrapper.end(), argv.begin(), argv.end());
  FerryProcess process({}, options);
  return process.finish();
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* now = std::getenv(name)) previous_ = now;
  // Without a value the variable is unset for the scope; the destructor restores the old value, or
  // removes the variable again if there was none.
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_, previous_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

// Every field is filled, and delay is 0 so runs do not pause; EndToEnd writes these values through
// conf_text as its info.conf.
settings::Settings sample_settings() {
  settings::Settings s;
  s.tistory_id = "writer@example.com";
  s.tistory_passwd = "not-used";
  s.blog_name = "myblog";
  s.redirect_uri = "https://myblog.tistory.com/callback";
  s.agent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
  s.chromedriver = "/usr/bin/chromedriver";
  s.client_id = "client-123";
  s.Secret_Key = "secret-456";
  s.code = "code-789";
  s.access_token = "token-abc";
  s.delay = 0;
  s.visibility = "3";
  s.category = "0";
  return s;
}

settings::ContextConfig test_config(const std::string& blog_origin,
                                    const std::string& community_origin,
                                    settings::Settings settings,
                                    const std::filesystem::path& staging) {
  settings::ContextConfig r;
  r.settings = std::move(settings);
  r.blog_origin = blog_origin;
  r.community_origin = community_origin;
  r.http.ca_file = StandIn::ca_file();
  // An empty staging path leaves the config's own default staging directory in place.
  if (!staging.empty()) r.staging_dir = staging;
  return r;
}

const settings::Context& TestContext::use(settings::ContextConfig config) {
  context_.reset();  // the old client's connections close before the new one opens any
  return context_.emplace(std::move(config));
}

const settings::Context& TestContext::get() const {
  if (!context_) throw std::logic_error("the test has no context in use");
  return *context_;
}

pipeline::RunContext TestContext::run_context() const { return app::run_context(get()); }

std::string conf_text(const settings::Settings& s) {
  // Writes the three sections in the order the fields are grouped; values go in as they are,
  // unquoted and unescaped, and delay is written as a number.
  return "[tistory]\n"
         "tistory_id = " +
         s.tistory_id +
         "\n"
         "tistory_passwd = " +
         s.tistory_passwd +
         "\n"
         "blog_name = " +
         s.blog_name +
         "\n"
         "redirect_uri = " +
         s.redirect_uri +
         "\n"
         "\n[common]\n"
         "agent = " +
         s.agent +
         "\n"
         "chromedriver = " +
         s.chromedriver +
         "\n"
         "\n[tistory_api]\n"
         "client_id = " +
         s.client_id +
         "\n"
         "Secret_Key = " +
         s.Secret_Key +
         "\n"
         "code = " +
         s.code +
         "\n"
         "access_token = " +
         s.access_token +
         "\n"
         "delay = " +
         std::to_string(s.delay) +
         "\n"
         "visibility = " +
         s.visibility +
         "\n"
         "category = " +
         s.category + "\n";
}

http::Options trusting_stand_ins() {
  http::Options options;
  options.ca_file = StandIn::ca_file();
  return options;
}

ForgetSecrets::~ForgetSecrets() { secrets::forget_secrets(); }

pipeline::ArticleResult migrate_to_blog(const settings::Context& context, const std::string& url) {
  community::Source source(context);
  blog::ApiDestination destination(context);
  // identify resolves the url through the same Source that migrate_article then receives, together
  // with the API destination and a run context built from context.
  return pipeline::migrate_article(app::run_context(context), source, destination,
                                   source.identify(url));
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat reports a symbolic link itself rather than its target.
  if (::lstat(path.c_str(), &info) != 0) {
    throw std::runtime_error("cannot read the mode of " + path.string() + ": " +
                             std::strerror(errno));
  }
  // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type: a
  // regular file with mode 0100600 gives 0600.
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes the result independent of directory order; a missing directory gives an empty
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

ProcessOptions without_session_bus(const std::filesystem::path& dir, std::string input) {
  ProcessOptions o;
  o.cwd = dir;
  o.input = std::move(input);
  o.env["HOME"] = (dir / "home").string();
  o.env["XDG_STATE_HOME"] = (dir / "state").string();
  o.env["XDG_RUNTIME_DIR"] = dir.string();
  // The address is set to empty rather than removed, since options.env can only set variables;
  // HOME and the XDG directories point inside `dir`, so files the run keeps there land in the
  // test's directory.
  o.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  return o;
}
}  // namespace ferry::testing
