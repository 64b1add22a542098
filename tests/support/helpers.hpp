#pragma once
// Test helpers: temporary folders, captured standard output, the built binary as a process,
// and a context pointed at stand-ins.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/migrate_article.hpp"
#include "pipeline/run_context.hpp"
#include "platform/http/http.hpp"
#include "settings/context.hpp"

namespace ferry::testing {

// Sets TZ (and the C library's idea of the local zone) while it lives; the former value, or its
// absence, comes back after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes `content` into `name` (binary) and returns the file's path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The names of the entries of `dir`, sorted; none when it does not exist.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// The permission bits of `path` itself (a link's own, never what it points at); fails with a
// std::runtime_error naming the path when it cannot be read.
unsigned mode_of(const std::filesystem::path& path);

// Collects what is written to std::cout while it lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string str() const { return buffer_.str(); }
  std::vector<std::string> lines() const;

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

// Collects what is written to std::cerr while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string str() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

std::vector<std::string> split_lines(const std::string& text);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long peak_rss_kb = 0;  // the process's peak resident memory (ru_maxrss), in KiB
  double cpu_ms = 0;     // its user and system CPU time (ru_utime + ru_stime), in milliseconds
};

struct ProcessOptions {
  std::filesystem::path cwd;
  // Written to standard input at the start (at most a pipe's buffer), then closed.
  std::string input;
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  int timeout_seconds = 60;                // killed after this, so a test never hangs
  // A command line that runs ferry, e.g. {"/bin/bash", "-c", "ulimit -f 64; exec \"$0\" \"$@\""}:
  // its first element is the program started, and ferry's path and arguments follow its last.
  std::vector<std::string> wrapper;
};

// The built ferry binary running as a child process.
class FerryProcess {
 public:
  FerryProcess(const std::vector<std::string>& args, const ProcessOptions& options);
  ~FerryProcess();
  FerryProcess(const FerryProcess&) = delete;
  FerryProcess& operator=(const FerryProcess&) = delete;

  int pid() const { return pid_; }
  void signal(int signal_number) const;
  // Feeds standard input, collects the output until the process ends, and reaps it.
  ProcessResult finish();
  // Reads the output until `text` has appeared `times` times in standard output or standard
  // error (counted apart), the process closes both, or `limit` passes; true when it appeared.
  // What is read here is part of what finish() returns.
  bool wait_for(const std::string& text, int times = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void read_output(int wait_ms);
  std::string seen_out_, seen_err_;  // read by wait_for before finish
  ProcessOptions options_;
  int pid_ = -1;
  int out_ = -1, err_ = -1;
  bool finished_ = false;
};

// Runs another program (argv[0], looked up on PATH) to its end, with the same options; its
// `wrapper` is ignored.
ProcessResult run_command(const std::vector<std::string>& argv, ProcessOptions options);

// A local port on which nothing listens (for a refused connection).
int closed_port();

// Runs the built ferry binary with `args` to its end.
// A ferry run's process options with no desktop session bus, so that the secrets store is the
// file under `dir`'s own state folder: HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR inside `dir`.
ProcessOptions without_session_bus(const std::filesystem::path& dir, std::string input = "");

ProcessResult run_ferry(const std::vector<std::string>& args, const ProcessOptions& options);

// Sets an environment variable (or unsets it, for nullopt) while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A complete settings record with both authorization values set and `delay` 0.
settings::Settings sample_settings();

// A context configuration whose blog and community origins are `blog_origin` and
// `community_origin`, whose CA is the stand-in's, with `settings` and staging under `staging`.
settings::ContextConfig test_config(const std::string& blog_origin,
                                    const std::string& community_origin,
                                    settings::Settings settings = sample_settings(),
                                    const std::filesystem::path& staging = {});

// The context a test runs under: built by use(), rebuilt by the next use(), gone with its owner
// or by release(). Its HTTP client's kept-alive connections close when it goes; release it
// before a stand-in stops (e.g. in a fixture's destructor), or the server waits for idle
// connections to time out.
class TestContext {
 public:
  TestContext() = default;
  explicit TestContext(settings::ContextConfig config) { use(std::move(config)); }
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  const settings::Context& use(settings::ContextConfig config);
  void release() { context_.reset(); }
  // The context in use; fails when there is none.
  const settings::Context& get() const;
  operator const settings::Context&() const { return get(); }
  // What the pipeline sees of the context in use, as the front end builds it.
  pipeline::RunContext run_context() const;

 private:
  std::optional<settings::Context> context_;
};

// The text of an info.conf holding `s`.
std::string conf_text(const settings::Settings& s);

// HTTP client options that trust the stand-ins' certificate.
http::Options trusting_stand_ins();

// Forgets the secrets a test registered when it goes, so that other tests see plain messages.
struct ForgetSecrets {
  ForgetSecrets() = default;
  ~ForgetSecrets();
  ForgetSecrets(const ForgetSecrets&) = delete;
  ForgetSecrets& operator=(const ForgetSecrets&) = delete;
};

// Migrates the article at `url` onto the blog of `context`, as `ferry migrate URL` does.
pipeline::ArticleResult migrate_to_blog(const settings::Context& context, const std::string& url);

}  // namespace ferry::testing
