#include "support/wordpress_site.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "support/helpers.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace ferry::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kPollEvery = std::chrono::milliseconds(10);

// Where the site that every site starts from is kept (see site_template), one per build tree.
#ifdef FERRY_TEST_CACHE_DIR
const fs::path kCacheDir = FERRY_TEST_CACHE_DIR;
#else
const fs::path kCacheDir =
    fs::temp_directory_path() / ("ferry-test-cache-" + std::to_string(getuid()));
#endif

// What both mariadb-install-db and the server are started with: a small server that never
// waits for the disk. The data is thrown away with the site, so nothing needs to be durable.
const std::vector<std::string> kMariadbTuning = {
    "--innodb-buffer-pool-size=32M",      "--innodb-log-file-size=8M",
    "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",
    "--innodb-flush-method=nosync",       "--skip-name-resolve"};

const char* const kMariadbd = "/usr/sbin/mariadbd";
const char* const kInstallDb = "/usr/bin/mariadb-install-db";
const char* const kMariadb = "/usr/bin/mariadb";
const char* const kPhp = "/usr/bin/php";
const fs::path kWordPressTree = "/usr/share/wordpress";

std::string random_hex(std::size_t digits) {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string out;
  while (out.size() < digits) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(engine()));
    out += buffer;
  }
  out.resize(digits);
  return out;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("WordPress site: cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last `lines` lines of a log file, for a failure's message.
std::string log_tail(const fs::path& path, std::size_t lines = 15) {
  std::string text = read_text(path);
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen <= lines;) {
    --at;
    if (text[at] == '\n') ++seen;
  }
  std::string tail = text.substr(at == 0 ? 0 : at + 1);
  return tail.empty() ? "(" + path.filename().string() + " is empty)" : tail;
}

// A PHP single-quoted string literal of `text`.
std::string php_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

bool running_as_root() { return geteuid() == 0; }

// A server started as a child: in a process group of its own, killed when this process dies
// (so that a crashed test leaves nothing running), its output in a log file.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& log,
        const std::vector<std::string>& unset_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      bool dropped = false;
      for (const std::string& name : unset_env) {
        if (entry.starts_with(name + "=")) dropped = true;
      }
      if (!dropped) env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("WordPress site: cannot open " + log.string());
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec: the test process may have threads.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      dup2(null_in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    int fork_errno = errno;
    close(out);
    close(null_in);
    if (pid_ < 0) {
      throw std::runtime_error(std::string("WordPress site: cannot start ") + argv[0] + ": " +
                               std::strerror(fork_errno));
    }
    setpgid(pid_, pid_);  // also from here, so that the group exists before any kill
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether it still runs (it is reaped once it has ended).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    pid_ = -1;
    return false;
  }

  // Asks the process to end (SIGTERM) and waits for it; true when it ended with status 0.
  bool finish(std::chrono::seconds limit) {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(kPollEvery);
    }
    stop();
    return false;
  }

  // Kills the process and its group at once, and reaps it: nothing it holds is worth keeping.
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end, its output kept apart; fails with the step's name and the end of
// what it printed on standard error when it exits with a non-zero status.
ProcessResult run_step(const std::string& step, const std::vector<std::string>& argv,
                       int timeout_seconds = 60) {
  ProcessOptions options;
  options.timeout_seconds = timeout_seconds;
  ProcessResult result = run_command(argv, options);
  if (result.status != 0) {
    throw std::runtime_error("WordPress site: " + step + " failed (status " +
                             std::to_string(result.status) + "): " + result.err + result.out);
  }
  return result;
}

void require_installed(const fs::path& path, const char* package) {
  if (!fs::exists(path)) {
    throw std::runtime_error("WordPress site: " + path.string() + " is missing (Debian's " +
                             package + "; scripts/install-deps installs it)");
  }
}

// Copies WordPress's tree with its links followed: Debian links getID3 and other libraries in
// from elsewhere, and WordPress must find them as files of the tree. Links that lead nowhere
// (the .htaccess of /etc/wordpress) and Debian's own wp-config.php are left out.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directory(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    std::error_code error;
    const fs::file_status status = fs::status(entry.path(), error);  // the link's target
    if (error || !fs::exists(status)) continue;
    if (fs::is_directory(status)) {
      copy_tree(entry.path(), target);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(entry.path(), target);
    }
  }
}

bool unix_socket_answers(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Polls `ready` until it holds, the child ends, or the start limit passes.
void wait_until(const std::string& what, Child& child, const fs::path& log,
                const std::function<bool()>& ready) {
  const auto deadline = Clock::now() + kStartLimit;
  while (!ready()) {
    if (!child.running()) {
      throw std::runtime_error("WordPress site: " + what +
                               " ended before it was ready: " + log_tail(log));
    }
    if (Clock::now() > deadline) {
      throw std::runtime_error("WordPress site: " + what + " not ready after " +
                               std::to_string(kStartLimit.count()) + " s: " + log_tail(log));
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

// Waits until the database server answers a query. It listens on its socket before it has
// finished starting (its grant tables are read after; under load that takes seconds), so a
// socket that accepts a connection says only that a client may now queue: once it does, one
// client asks for SELECT 1 and waits in the server's queue for the answer, which comes when the
// server is ready for WordPress. A server that ends meanwhile fails here, with its log, rather
// than in the first request of a test.
void wait_for_database(Child& database, const fs::path& socket, const fs::path& log) {
  wait_until("mariadbd", database, log, [&] { return unix_socket_answers(socket); });
  ProcessOptions options;
  options.timeout_seconds = static_cast<int>(kStartLimit.count());
  const ProcessResult answer =
      run_command({kMariadb, "--no-defaults", "--socket=" + socket.string(), "--user=root",
                   "--batch", "--skip-column-names", "-e", "SELECT 1"},
                  options);
  if (answer.status != 0 || answer.out != "1\n") {
    throw std::runtime_error("WordPress site: mariadbd did not answer a query (status " +
                             std::to_string(answer.status) + "): " + answer.err + answer.out +
                             (database.running() ? "" : " (it has ended)") + ": " + log_tail(log));
  }
}

// The nginx page for a body past client_max_body_size, as nginx sends it.
const char* const kNginx413 =
    "<html>\\r\\n<head><title>413 Request Entity Too Large</title></head>\\r\\n<body>\\r\\n"
    "<center><h1>413 Request Entity Too Large</h1></center>\\r\\n<hr><center>nginx</center>\\r\\n"
    "</body>\\r\\n</html>\\r\\n";

// The built-in server's router: the size limit first (as a web server refuses a body before
// any script runs), then the fixture's own readiness address, then the files of the tree as
// they are (PHP scripts run by the server itself), and everything else to WordPress's
// index.php, as a web server's rewrite rules for WordPress send it.
std::string router_script(const fs::path& root, std::uint64_t max_body_bytes,
                          const std::string& nonce) {
  return "<?php\n"
         "$limit = " +
         std::to_string(max_body_bytes) +
         ";\n"
         "$length = (int) ($_SERVER['CONTENT_LENGTH'] ?? $_SERVER['HTTP_CONTENT_LENGTH'] ?? 0);\n"
         "if ($limit > 0 && $length > $limit) {\n"
         "  http_response_code(413);\n"
         "  header('Content-Type: text/html');\n"
         "  header('Connection: close');\n"
         "  echo \"" +
         kNginx413 +
         "\";\n"
         "  return true;\n"
         "}\n"
         "$path = rawurldecode(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH) ?? '/');\n"
         "if ($path === '/.ferry-fixture') {\n"
         "  header('Content-Type: text/plain');\n"
         "  echo " +
         php_literal(nonce) +
         ";\n"
         "  return true;\n"
         "}\n"
         "$root = " +
         php_literal(root.string()) +
         ";\n"
         "if ($path !== '/' && !str_contains($path, '..') && file_exists($root . $path)) {\n"
         "  return false;\n"
         "}\n"
         "$_SERVER['SCRIPT_NAME'] = '/index.php';\n"
         "$_SERVER['PHP_SELF'] = '/index.php';\n"
         "$_SERVER['SCRIPT_FILENAME'] = $root . '/index.php';\n"
         "chdir($root);\n"
         "require $root . '/index.php';\n"
         "return true;\n";
}

std::string wp_config(const fs::path& socket, const std::string& origin) {
  return "<?php\n"
         "// The test site's own configuration (tests/support/wordpress_site.cpp).\n"
         "define('DB_NAME', 'wordpress');\n"
         "define('DB_USER', 'root');\n"
         "define('DB_PASSWORD', '');\n"
         "define('DB_HOST', " +
         php_literal("localhost:" + socket.string()) +
         ");\n"
         "define('DB_CHARSET', 'utf8mb4');\n"
         "define('DB_COLLATE', '');\n"
         "define('WP_HOME', " +
         php_literal(origin) +
         ");\n"
         "define('WP_SITEURL', " +
         php_literal(origin) +
         ");\n"
         "define('WP_ENVIRONMENT_TYPE', 'local');\n"
         "define('WP_DEBUG', false);\n"
         "define('WP_DEBUG_DISPLAY', false);\n"
         "define('AUTOMATIC_UPDATER_DISABLED', true);\n"
         "define('DISALLOW_FILE_MODS', true);\n"
         "define('DISABLE_WP_CRON', true);\n"
         "define('WP_HTTP_BLOCK_EXTERNAL', true);\n"
         "ini_set('display_errors', '0');\n"
         "$table_prefix = 'wp_';\n"
         "if (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');\n"
         "require_once ABSPATH . 'wp-settings.php';\n";
}

// Creates the database, installs WordPress with pretty permalinks, makes the application
// password; prints "USER_ID PASSWORD".
std::string install_script(const fs::path& socket, const fs::path& root, const std::string& user) {
  return "<?php\n"
         "mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);\n"
         "$db = new mysqli('localhost', 'root', '', '', 0, " +
         php_literal(socket.string()) +
         ");\n"
         "$db->query('CREATE DATABASE wordpress CHARACTER SET utf8mb4 COLLATE "
         "utf8mb4_unicode_ci');\n"
         "$db->close();\n"
         "define('WP_INSTALLING', true);\n"
         "$_SERVER['HTTP_HOST'] = '127.0.0.1';\n"
         "$_SERVER['REQUEST_URI'] = '/';\n"
         "function wp_new_blog_notification() {}  // pluggable: no mail\n"
         "require " +
         php_literal((root / "wp-load.php").string()) +
         ";\n"
         "require_once ABSPATH . 'wp-admin/includes/upgrade.php';\n"
         "// No request leaves the install (it would probe the permalinks over HTTP).\n"
         "add_filter('pre_http_request', function () { return new WP_Error('offline', 'no "
         "requests while installing'); });\n"
         "$made = wp_install('ferry test site', " +
         php_literal(user) +
         ", 'writer@example.invalid', true, '', wp_generate_password(32));\n"
         "global $wp_rewrite;\n"
         "$wp_rewrite->set_permalink_structure('/%postname%/');\n"
         "$wp_rewrite->flush_rules(false);\n"
         "[$password] = WP_Application_Passwords::create_new_application_password("
         "$made['user_id'], ['name' => 'ferry tests']);\n"
         "echo $made['user_id'], ' ', $password;\n";
}

const char* const kNoApplicationPasswords =
    "<?php\n"
    "// The test site has application passwords switched off.\n"
    "add_filter('wp_is_application_passwords_available', '__return_false');\n";

// WordPress's page for a database it cannot use, with what the database said added, so that a
// test that meets it shows why; a script run by php() then fails (status 1) at that step
// instead of printing the page as its output.
const char* const kDatabaseErrorPage =
    "<?php\n"
    "// The test site's page for a database WordPress cannot use.\n"
    "global $wpdb;\n"
    "$said = mysqli_connect_errno() ? mysqli_connect_errno() . ' ' . mysqli_connect_error()\n"
    "    : (is_object($wpdb) && $wpdb->last_error !== '' ? $wpdb->last_error : 'no error given');\n"
    "$page = '<h1>Error establishing a database connection</h1><p>' . htmlspecialchars($said) .\n"
    "    '</p>';\n"
    "if (PHP_SAPI === 'cli') {\n"
    "  fwrite(STDERR, $page . \"\\n\");\n"
    "  exit(1);\n"
    "}\n"
    "http_response_code(500);\n"
    "header('Content-Type: text/html; charset=utf-8');\n"
    "echo $page;\n";

std::vector<std::string> mariadbd_command(const fs::path& data, const fs::path& socket) {
  // Its internal temporary tables in a folder of its own, beside its socket, not in the /tmp
  // every test's server shares. Under load mariadbd 10.11 was seen to fail making one there
  // (for SHOW FULL COLUMNS, which WordPress sends) and then crash cleaning up after it
  // (ha_maria::drop_table on a table never opened); a folder of its own leaves one server's
  // temporary files out of every other's way.
  const fs::path tmp = socket.parent_path() / "mariadb-tmp";
  fs::create_directories(tmp);
  std::vector<std::string> argv = {kMariadbd,
                                   "--no-defaults",
                                   "--datadir=" + data.string(),
                                   "--socket=" + socket.string(),
                                   "--tmpdir=" + tmp.string(),
                                   "--skip-networking",
                                   "--pid-file=" + socket.string() + ".pid"};
  if (running_as_root()) argv.emplace_back("--user=root");
  argv.insert(argv.end(), kMariadbTuning.begin(), kMariadbTuning.end());
  return argv;
}

// A MariaDB data folder holding an installed WordPress, and its user's id and application
// password.
struct Template {
  fs::path data;
  long user_id = 0;
  std::string password;
};

Template read_template(const fs::path& folder) {
  Template made;
  made.data = folder / "data";
  std::istringstream fields(read_text(folder / "site.txt"));
  if (!(fields >> made.user_id >> made.password) || made.password.size() != 24) {
    throw std::runtime_error("WordPress site: " + (folder / "site.txt").string() +
                             " holds no user id and application password");
  }
  return made;
}

// Where the site every WordPressSite starts from is kept: a name that changes with MariaDB's
// and WordPress's packages and with how the site is made.
fs::path template_folder(const std::string& user) {
  std::string key;
  for (const fs::path& file : {fs::path(kMariadbd), kWordPressTree / "wp-includes/version.php"}) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) {
      throw std::runtime_error("WordPress site: cannot read " + file.string());
    }
    key += std::to_string(info.st_size) + "-" + std::to_string(info.st_mtime) + ";";
  }
  for (const std::string& option : kMariadbTuning) key += option + ";";
  key += install_script("", "", user);
  return kCacheDir / ("wordpress-site-" + std::to_string(std::hash<std::string>{}(key)));
}

// The site every WordPressSite starts from, made once and kept in `folder`: the data
// folder that mariadb-install-db made, with WordPress installed into it by the PHP script
// above, run against `root` (a copy of the tree whose wp-config.php uses `socket`). Made in a
// folder of its own and renamed into place, so that no site ever sees half of one.
Template site_template(const fs::path& folder, const fs::path& root, const fs::path& socket,
                       const std::string& user, const fs::path& log) {
  if (fs::is_directory(folder)) return read_template(folder);

  fs::create_directories(kCacheDir);
  // One maker at a time: sites starting side by side wait for the first, then take its template.
  struct Lock {
    int fd;
    ~Lock() {
      if (fd >= 0) close(fd);  // releases the lock
    }
  } lock{open((kCacheDir / (folder.filename().string() + ".lock")).c_str(),
              O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  while (lock.fd >= 0 && flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (fs::is_directory(folder)) return read_template(folder);
  const fs::path staging = kCacheDir / (folder.filename().string() + ".tmp-" + random_hex(12));
  try {
    fs::create_directory(staging);
    std::vector<std::string> argv = {kInstallDb, "--no-defaults",
                                     "--datadir=" + (staging / "data").string(),
                                     "--auth-root-authentication-method=normal", "--skip-test-db"};
    if (running_as_root()) argv.emplace_back("--user=root");
    argv.insert(argv.end(), kMariadbTuning.begin(), kMariadbTuning.end());
    run_step("mariadb-install-db", argv, 120);
    Child database(mariadbd_command(staging / "data", socket), log);
    wait_for_database(database, socket, log);
    const fs::path script = staging / "install.php";
    write_text(script, install_script(socket, root, user));
    std::string printed = run_step("installing WordPress", {kPhp, script.string()}).out;
    fs::remove(script);
    if (!database.finish(std::chrono::seconds(60))) {
      throw std::runtime_error("WordPress site: mariadbd did not shut down cleanly: " +
                               log_tail(log));
    }
    write_text(staging / "site.txt", printed);
    read_template(staging);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  std::error_code renamed;
  fs::rename(staging, folder, renamed);
  if (renamed) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (!fs::is_directory(folder)) {
      throw std::runtime_error("WordPress site: cannot keep the site's template in " +
                               folder.string() + ": " + renamed.message());
    }
  }
  return read_template(folder);
}

}  // namespace

struct WordPressSite::Servers {
  std::unique_ptr<Child> database;
  std::unique_ptr<Child> web;
};

WordPressSite::WordPressSite(WordPressOptions options)
    : options_(options), servers_(std::make_unique<Servers>()) {
  const auto started = Clock::now();
  require_installed(kWordPressTree / "wp-settings.php", "wordpress");
  require_installed(kPhp, "php-cli");
  require_installed(kMariadbd, "mariadb-server");
  require_installed(kInstallDb, "mariadb-server");
  require_installed(kMariadb, "mariadb-client");
  dir_ = fs::temp_directory_path() / ("ferry-wordpress-" + random_hex(12));
  fs::create_directory(dir_);
  try {
    const fs::path socket = dir_ / "mysql.sock";
    const fs::path database_log = dir_ / "mariadbd.log";
    root_ = dir_ / "site";
    int port = closed_port();
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    auto lay_out_site = [&] {
      copy_tree(kWordPressTree, root_);
      write_text(root_ / "wp-config.php", wp_config(socket, origin_));
      write_text(root_ / "wp-content" / "db-error.php", kDatabaseErrorPage);
    };

    // The database server, on a copy of the template's data; the site's files are laid out
    // while it starts (before, when the template is to be made with them first).
    const fs::path folder = template_folder(user_);
    if (!fs::is_directory(folder)) lay_out_site();
    const Template made = site_template(folder, root_, socket, user_, database_log);
    user_id_ = made.user_id;
    password_ = made.password;
    fs::copy(made.data, dir_ / "data", fs::copy_options::recursive);
    servers_->database =
        std::make_unique<Child>(mariadbd_command(dir_ / "data", socket), database_log);
    if (!fs::exists(root_)) lay_out_site();
    if (!options_.application_passwords) {
      fs::create_directories(root_ / "wp-content" / "mu-plugins");
      write_text(root_ / "wp-content" / "mu-plugins" / "no-application-passwords.php",
                 kNoApplicationPasswords);
    }
    if (!options_.theme.empty()) {
      require_installed(root_ / "wp-content" / "themes" / options_.theme / "style.css",
                        ("wordpress-theme-" + options_.theme).c_str());
    }
    const std::string nonce = random_hex(32);
    const fs::path router = dir_ / "router.php";
    write_text(router, router_script(root_, options_.max_body_bytes, nonce));
    wait_for_database(*servers_->database, socket, database_log);
    if (!options_.theme.empty()) {
      // What switch_theme() writes, without loading WordPress: the theme's folder as both the
      // template and the stylesheet.
      run_step("choosing the theme " + options_.theme,
               {kMariadb, "--no-defaults", "--socket=" + socket.string(), "--user=root",
                "wordpress", "-e",
                "UPDATE wp_options SET option_value = '" + options_.theme +
                    "' WHERE option_name IN ('template', 'stylesheet')"});
    }
    if (!options_.pretty_permalinks) {
      // WordPress makes its rewrite rules again when it finds none.
      run_step("setting plain permalinks",
               {kMariadb, "--no-defaults", "--socket=" + socket.string(), "--user=root",
                "wordpress", "-e",
                "UPDATE wp_options SET option_value = '' WHERE option_name IN "
                "('permalink_structure', 'rewrite_rules')"});
    }

    // The web server. A port found free may be taken by another test before the server binds
    // it: then the server ends, or another server answers without this site's nonce, and the
    // next port is tried.
    const fs::path web_log = dir_ / "php-server.log";
    http::Options quick;
    quick.connect_timeout = std::chrono::seconds(2);
    http::Client client(quick);
    for (int attempt = 1;; ++attempt) {
      servers_->web = std::make_unique<Child>(
          std::vector<std::string>{kPhp,
                                   "-d",
                                   "display_errors=0",
                                   "-d",
                                   "log_errors=1",
                                   "-d",
                                   "error_log=" + (dir_ / "php-errors.log").string(),
                                   "-d",
                                   "post_max_size=256M",
                                   "-d",
                                   "upload_max_filesize=256M",
                                   "-d",
                                   "memory_limit=512M",
                                   "-d",
                                   "opcache.enable_cli=1",
                                   "-S",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-t",
                                   root_.string(),
                                   router.string()},
          web_log, std::vector<std::string>{"PHP_CLI_SERVER_WORKERS"});
      bool foreign = false;
      auto answers = [&] {
        try {
          http::Response reply = client.get(origin_ + "/.ferry-fixture");
          if (reply.body == nonce) return true;
          foreign = true;
        } catch (const http::Error&) {
          // not listening yet
        }
        return false;
      };
      try {
        wait_until("the PHP server", *servers_->web, web_log, [&] { return foreign || answers(); });
        if (!foreign) break;
      } catch (const std::runtime_error&) {
        if (attempt == 5) throw;
      }
      if (attempt == 5) {
        throw std::runtime_error("WordPress site: every port tried was taken by another server");
      }
      servers_->web->stop();
      port = closed_port();
      origin_ = "http://127.0.0.1:" + std::to_string(port);
      write_text(root_ / "wp-config.php", wp_config(socket, origin_));
    }
  } catch (...) {
    servers_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
  start_up_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

WordPressSite::~WordPressSite() {
  // A database server that ended while the site was in use crashed: its log says how (the
  // signal, and the query it was running), which a failing test shows.
  if (servers_ && servers_->database && !servers_->database->running()) {
    std::cerr << "WordPress site: mariadbd ended while the site was in use; the end of its log:\n"
              << log_tail(dir_ / "mariadbd.log", 80) << "\n";
  }
  servers_.reset();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void WordPressSite::revoke_application_passwords() const {
  php("WP_Application_Passwords::delete_all_application_passwords(" + std::to_string(user_id_) +
      ");");
}

std::string WordPressSite::php(const std::string& code) const {
  const fs::path script = dir_ / ("run-" + random_hex(12) + ".php");
  const std::string host = origin_.substr(std::string_view("http://").size());
  write_text(script, "<?php\n$_SERVER['HTTP_HOST'] = " + php_literal(host) +
                         ";\n$_SERVER['REQUEST_URI'] = '/';\nrequire " +
                         php_literal((root_ / "wp-load.php").string()) + ";\nwp_set_current_user(" +
                         std::to_string(user_id_) + ");\n" + code + "\n");
  ProcessResult result;
  try {
    result = run_step("PHP", {kPhp, "-d", "display_errors=stderr", script.string()});
  } catch (...) {
    std::error_code ignored;
    fs::remove(script, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove(script, ignored);
  return result.out;
}

}  // namespace ferry::testing
