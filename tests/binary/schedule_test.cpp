// `ferry schedule` through the built binary, with the unit folder under a temporary
// XDG_CONFIG_HOME: the two units as --print shows them (every outside value escaped, a control
// character refused), checked by systemd's own systemd-analyze; without a systemd user instance
// (this test's XDG_RUNTIME_DIR has none) the one error line, the units written and printed; a
// second schedule replacing the first and --remove naming each it removes; the service's
// ExecStart, read from the unit and run by hand, publishing the next N articles of an archive
// to the editor's stand-in, and the run that finds nothing left, or that tried nothing new,
// removing the units. Where this machine lets a private mount namespace start `systemd --user`,
// the schedule is also installed, enabled and removed there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/text/sha256.hpp"
#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kArticles = 5;
// An archive folder's name holding every character the units must escape.
const std::string kArchiveName = "my \"arch\" 100% $HOME \\ 'x'";

// The words of an ExecStart= line as systemd splits them: double-quoted words, with \\ and \"
// inside, %% for % and $$ for $ (the only forms ferry writes).
std::vector<std::string> exec_words(const std::string& line) {
  std::vector<std::string> words;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    EXPECT_EQ(line[i], '"') << line;
    std::string word;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      const bool doubled =
          (line[i] == '%' || line[i] == '$') && i + 1 < line.size() && line[i + 1] == line[i];
      if (line[i] == '\\' || doubled) ++i;
      word += line[i];
    }
    ++i;
    words.push_back(word);
  }
  return words;
}

// The value of `key=` in a unit's text.
std::string unit_value(const std::string& unit, const std::string& key) {
  for (const std::string& line : split_lines(unit)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  ADD_FAILURE() << "no " << key << " in\n" << unit;
  return {};
}

class Schedule : public ::testing::Test {
 protected:
  Schedule() : site(site_server), blog(blog_server) {
    work = fs::canonical(dir.path()) / "work dir";
    fs::create_directory(work);
    fs::create_directory(dir / "home");
    std::ofstream(work / "info.conf") << editor_conf("ferry-test");
    articles = add_numbered_articles(site, kArticles);
    place = blog_server.origin();
    name = "ferry-127.0.0.1-" + std::to_string(blog_server.port()) + "-" +
           text::sha256_hex(work.string()).substr(0, 8);
    units = fs::canonical(dir.path()) / "config" / "systemd" / "user";
  }

  ProcessOptions options(const std::string& input = "") const {
    ProcessOptions o = without_session_bus(dir.path(), input);
    o.cwd = work;
    o.env["XDG_CONFIG_HOME"] = (fs::canonical(dir.path()) / "config").string();
    o.env["TZ"] = "Asia/Seoul";
    return o;
  }

  std::vector<std::string> globals() const { return to_stand_ins(site_server, blog_server); }

  ProcessResult ferry(std::vector<std::string> args, const std::string& input = "") const {
    std::vector<std::string> all = globals();
    all.insert(all.end(), args.begin(), args.end());
    return run_ferry(all, options(input));
  }

  void archive_and_sign_in() {
    ProcessResult archived =
        ferry({"archive", "--all", "--user", "myid", "--password-stdin", "--out", kArchiveName},
              "pw-s3cret!\n");
    ASSERT_EQ(archived.status, 0) << archived.err;
    ProcessResult login = ferry({"login", "tistory", "--cookie-stdin"},
                                "TSSESSION=" + blog.session() + "; XSRF-TOKEN=xsrf-1\n");
    ASSERT_EQ(login.status, 0) << login.err;
  }

  fs::path archive() const { return work / kArchiveName; }
  fs::path service() const { return units / (name + ".service"); }
  fs::path timer() const { return units / (name + ".timer"); }

  // The service as ferry schedule writes it, with `limit` and the options passed on.
  std::string expected_service(const std::string& limit, const std::string& passed = "") const {
    const json record = {{"place", place},
                         {"destination", "tistory-web"},
                         {"archive", archive().string()},
                         {"limit", std::stoi(limit)},
                         {"at", "00:10"},
                         {"folder", work.string()}};
    // The global options in the order ferry passes them on.
    std::string exec = "\"" + fs::canonical(FERRY_BINARY).string() + "\"";
    for (const std::string& word :
         {std::string("--blog-origin"), blog_server.origin(), std::string("--community-origin"),
          site_server.origin(), std::string("--blog-site"), blog_server.origin(),
          std::string("--ca-file"), StandIn::ca_file().string()}) {
      exec += " \"" + word + "\"";
    }
    return "# ferry schedule: " + record.dump() +
           "\n# Written by ferry schedule; `ferry schedule --remove` in the folder below removes "
           "it.\n[Unit]\nDescription=ferry: publish from the archive " +
           work.string() + "/my \"arch\" 100%% $HOME \\ 'x' to " + place +
           "\n\n[Service]\nType=oneshot\nTimeoutStartSec=12h\nWorkingDirectory=" + work.string() +
           "\nExecStart=" + exec + " \"migrate\" \"--from-archive\" \"" + work.string() +
           "/my \\\"arch\\\" 100%% $$HOME \\\\ 'x'\" \"--all\" \"--to\" \"tistory-web\" "
           "\"--limit\" \"" +
           limit + "\" \"--notify\" \"--scheduled\"" + passed +
           "\n# 75: the destination said to stop for today (its daily limit, a captcha, a "
           "session that ended).\nSuccessExitStatus=75\n";
  }

  std::string expected_timer() const {
    return "# Written by ferry schedule, with " + name +
           ".service.\n[Unit]\nDescription=ferry: publish to " + place +
           " every day at 00:10 Korean time\n\n[Timer]\nOnCalendar=*-*-* 00:10:00 "
           "Asia/Seoul\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
  }

  std::string printed(const std::string& service_text) const {
    return "# " + service().string() + "\n" + service_text + "\n# " + timer().string() + "\n" +
           expected_timer() + "\n";
  }

  // What systemctl --user says here (no user instance answers this XDG_RUNTIME_DIR), its whole
  // reply on one line: each line trimmed, the empty ones left out.
  std::string systemctl_says(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_command(argv, options());
    EXPECT_NE(r.status, 0);
    std::string said;
    for (const std::string& line : split_lines(r.out + r.err)) {
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      said +=
          (said.empty() ? "" : " ") + line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    }
    return said;
  }

  // systemd's own reading of a service and a timer: its exit status and every word it said.
  ProcessResult verify(const std::string& service_text, const std::string& timer_text) const {
    const fs::path unit_dir = dir / "verify";
    fs::create_directories(unit_dir);
    std::ofstream(unit_dir / (name + ".service")) << service_text;
    std::ofstream(unit_dir / (name + ".timer")) << timer_text;
    ProcessOptions o = options();
    o.env["SYSTEMD_UNIT_PATH"] = unit_dir.string() + ":";
    return run_command(
        {"systemd-analyze", "--user", "verify", (unit_dir / (name + ".service")).string(),
         (unit_dir / (name + ".timer")).string()},
        o);
  }

  // The ferry binary at `path` (a link to the built one, or a copy), the folders to it made.
  static fs::path ferry_at(const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (fs::exists(path)) return path;
    std::error_code error;
    fs::create_hard_link(fs::canonical(FERRY_BINARY), path, error);
    if (error) fs::copy_file(fs::canonical(FERRY_BINARY), path);
    return path;
  }

  // `ferry status`'s line of this folder's schedule `name` (empty when it has none).
  static std::string schedule_line(const std::string& status_out, const std::string& of) {
    for (const std::string& line : split_lines(status_out)) {
      if (line.starts_with("schedule " + of + ":")) return line;
    }
    return {};
  }

  // That line for the schedule to the blog at 00:10, at most `limit` a day, switched on or not.
  std::string expected_schedule_line(const std::string& limit, bool switched_on) const {
    return "schedule " + name + ": to " + place + " (--to tistory-web) from " + archive().string() +
           ", every day at 00:10 Korean time, at most " + limit + " a day" +
           (switched_on ? std::string()
                        : "; written, not switched on: run `systemctl --user daemon-reload && "
                          "systemctl --user enable --now " +
                              name + ".timer`");
  }

  // The start of a bash script run by unshare in a private mount namespace: a tmpfs over /run,
  // where systemd looks for a booted systemd (exit 90 where it cannot be mounted), then
  // `systemd --user` started (with `manager`, variable assignments for its own environment,
  // before it) and waited for until it answers. The script ends with kStopSystemd.
  static std::string start_systemd(const std::string& manager = "") {
    return "set -u\nmount -t tmpfs tmpfs /run || exit 90\nmkdir -p /run/systemd/system "
           "/run/user/0\nchmod 700 /run/user/0\nexport XDG_RUNTIME_DIR=/run/user/0\n" +
           manager +
           " /lib/systemd/systemd --user >\"$OUT/systemd.log\" 2>&1 &\nsd=$!\n"
           "for i in $(seq 1 200); do [ -S /run/user/0/systemd/private ] && "
           "systemctl --user is-system-running >/dev/null 2>&1; case $? in 0|1) "
           "[ -S /run/user/0/systemd/private ] && break;; esac; sleep 0.05; done\n";
  }
  static constexpr const char* kStopSystemd = "kill $sd; wait $sd\n";

  // Runs `script` (start_systemd … kStopSystemd) under unshare, with FERRY, OUT, ARCHIVE and NAME
  // in its environment.
  ProcessResult run_under_systemd(const std::string& script, const fs::path& out,
                                  const std::string& unit) const {
    ProcessOptions o = options();
    o.env["FERRY"] = fs::canonical(FERRY_BINARY).string();
    o.env["OUT"] = out.string();
    o.env["ARCHIVE"] = kArchiveName;
    o.env["NAME"] = unit;
    return run_command({"unshare", "-m", "--propagation", "private", "bash", "-c", script}, o);
  }

  // The service's ExecStart, run by hand in its WorkingDirectory.
  ProcessResult run_service() const {
    const std::string unit = read_file(service());
    std::vector<std::string> argv = exec_words(unit_value(unit, "ExecStart"));
    ProcessOptions o = options();
    o.cwd = unit_value(unit, "WorkingDirectory");
    return run_command(argv, o);
  }

  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  EditorService blog;
  TempDir dir;
  fs::path work, units;
  std::string place, name;
  std::vector<std::string> articles;
};

// --print: the two units, whole; systemd reads them without a word, and reads the timer's time.
TEST_F(Schedule, PrintShowsBothUnitsAndSystemdReadsThem) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  ProcessResult r = ferry({"schedule", "--from-archive", kArchiveName, "--print"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, printed(expected_service("15")));
  EXPECT_FALSE(fs::exists(units));
  // The ExecStart words are exactly the arguments, every escaped character back as it was.
  const std::vector<std::string> words =
      exec_words(unit_value(expected_service("15"), "ExecStart"));
  ASSERT_GE(words.size(), 12u);
  EXPECT_EQ(words[11], archive().string());

  // systemd's own reading: no warning, no error, and the calendar it takes.
  ProcessResult verified = verify(expected_service("15"), expected_timer());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out + verified.err, "");
  ProcessResult calendar = run_command(
      {"systemd-analyze", "calendar", unit_value(expected_timer(), "OnCalendar")}, options());
  EXPECT_EQ(calendar.status, 0) << calendar.err;
  EXPECT_TRUE(calendar.out.starts_with("Normalized form: *-*-* 00:10:00 Asia/Seoul\n"))
      << calendar.out;
}

// Values that would change what the unit runs, and options that do not fit.
TEST_F(Schedule, ControlCharactersAndWrongOptionsAreOneLine) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  fs::create_directory(work / "bad\nname");
  fs::create_directory(work / "tab\there");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"schedule", "--from-archive", "bad\nname", "--print"},
       1,
       "ferry: error: the archive folder '" + work.string() +
           "/bad\\nname' holds a control character, which a systemd unit cannot carry: nothing "
           "was installed\n"},
      {{"schedule", "--from-archive", kArchiveName, "--journal", "j\tx.tsv", "--print"},
       1,
       "ferry: error: the argument '" + work.string() +
           "/j\\tx.tsv' holds a control character, which a systemd unit cannot carry: nothing "
           "was installed\n"},
      {{"schedule", "--from-archive", kArchiveName, "--at", "24:00"},
       2,
       "ferry: error: --at takes a time of day as HH:MM (00:00 to 23:59, Korean time), not "
       "'24:00' (see ferry schedule --help)\n"},
      {{"schedule", "--print"},
       2,
       "ferry: error: schedule: give --from-archive DIR (or --remove) (see ferry schedule "
       "--help)\n"},
      {{"schedule", "--from-archive", kArchiveName, "--status", "draft"},
       2,
       "ferry: error: schedule: --status goes with --to wordpress (see ferry schedule --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = ferry(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(units));
}

// No systemd user instance: one line saying so and what to run, the units written and printed,
// exit 1. A second schedule for the place replaces the first; --remove names what it removes.
TEST_F(Schedule, WithoutSystemdReplaceAndRemove) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  const std::string reload = systemctl_says({"daemon-reload"});
  const std::string unreachable =
      "ferry: error: systemctl --user daemon-reload failed (" + reload +
      "): no systemd user instance takes the schedule here; its units are written in " +
      units.string() +
      " but not enabled: once systemd answers, run `systemctl --user daemon-reload && systemctl "
      "--user enable --now " +
      name + ".timer`\n";
  ProcessResult first = ferry({"schedule", "--from-archive", kArchiveName});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, unreachable);
  EXPECT_EQ(first.out, printed(expected_service("15")));
  EXPECT_EQ(read_file(service()), expected_service("15"));
  EXPECT_EQ(read_file(timer()), expected_timer());

  ProcessResult second = ferry({"schedule", "--from-archive", kArchiveName, "--limit", "2",
                                "--journal", "moves.tsv", "--keep-missing-media"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, unreachable);
  const std::string replaced = expected_service(
      "2", " \"--journal\" \"" + work.string() + "/moves.tsv\" \"--keep-missing-media\"");
  EXPECT_EQ(second.out, "replacing the schedule " + name + " (to " + place + ", from " +
                            archive().string() + ", at 00:10)\n" + printed(replaced));
  EXPECT_EQ(read_file(service()), replaced);
  EXPECT_EQ(names_in(units), (std::vector<std::string>{name + ".service", name + ".timer"}));

  // A schedule of another place (another blog), then the folder's schedules removed: one by its
  // --to, then every one.
  const std::string other = "https://other.tistory.com";
  const std::string other_name = "ferry-other.tistory.com-" + name.substr(name.size() - 8);
  std::vector<std::string> args = {"--blog-site", other,  "schedule",   "--from-archive",
                                   kArchiveName,  "--to", "tistory-api"};
  ProcessResult third = run_ferry(args, options());
  EXPECT_EQ(third.status, 1) << third.err;
  EXPECT_EQ(names_in(units).size(), 4u);
  const std::string disable = systemctl_says({"disable", "--now", other_name + ".timer"});
  ProcessResult only =
      run_ferry({"--blog-site", other, "schedule", "--remove", "--to", "tistory-api"}, options());
  EXPECT_EQ(only.status, 0);
  EXPECT_EQ(only.out, "removed the schedule " + other_name + " (to " + other + ", from " +
                          archive().string() + ")\n");
  EXPECT_EQ(only.err, "ferry: warning: systemctl --user disable --now " + other_name +
                          ".timer failed (" + disable + "); the units of " + other_name +
                          " are removed from " + units.string() + " all the same\n");
  EXPECT_EQ(names_in(units), (std::vector<std::string>{name + ".service", name + ".timer"}));

  ProcessResult all = ferry({"schedule", "--remove"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, "removed the schedule " + name + " (to " + place + ", from " +
                         archive().string() + ")\n");
  EXPECT_TRUE(names_in(units).empty());
  ProcessResult none = ferry({"schedule", "--remove"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "no schedule is installed for " + work.string() + "\n");
  EXPECT_EQ(none.err, "");
}

// The service's ExecStart run by hand, as the timer would: each run publishes the next two
// articles; the run that finds nothing left removes the schedule and says so.
TEST_F(Schedule, EachRunPublishesTheNextArticlesAndTheLastRemovesTheSchedule) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  ProcessResult installed = ferry({"schedule", "--from-archive", kArchiveName, "--limit", "2"});
  ASSERT_EQ(installed.status, 1) << installed.err;  // no systemd user instance here
  const std::vector<std::string> all = {"글 1", "글 2", "글 3", "글 4", "글 5"};
  for (size_t published : {2u, 4u, 5u}) {
    SCOPED_TRACE(published);
    ProcessResult r = run_service();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> titles;
    for (const EditorService::Post& post : blog.posts()) titles.push_back(post.title);
    EXPECT_EQ(titles, std::vector<std::string>(all.begin(), all.begin() + published));
    if (published < all.size()) {
      EXPECT_TRUE(fs::exists(service()) && fs::exists(timer()));
      EXPECT_EQ(r.err.find("schedule"), std::string::npos) << r.err;
    }
  }
  // The last found nothing left: the schedule is gone (systemctl cannot be reached here, and
  // the warning says so).
  EXPECT_TRUE(names_in(units).empty());
}

// The last run's lines, whole.
TEST_F(Schedule, TheRunThatFindsNothingLeftSaysSo) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  ProcessResult installed = ferry({"schedule", "--from-archive", kArchiveName, "--limit", "5"});
  ASSERT_EQ(installed.status, 1) << installed.err;
  const std::string disable = systemctl_says({"disable", "--now", name + ".timer"});
  ProcessResult r = run_service();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(blog.posts().size(), 5u);
  const std::string summary = "ferry: published 5, refused 0, failed 0, skipped 0, pending 0\n";
  ASSERT_NE(r.err.find(summary), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.find(summary) + summary.size()),
            "ferry: nothing is left to publish at " + place + ": its schedule " + name +
                " is removed\nferry: warning: systemctl --user disable --now " + name +
                ".timer failed (" + disable + "); the units are gone from " + units.string() +
                "\n");
  EXPECT_TRUE(names_in(units).empty());
  // An interactive run never removes anything, even with nothing left.
  ProcessResult again = ferry({"schedule", "--from-archive", kArchiveName});
  ASSERT_EQ(again.status, 1) << again.err;
  ProcessResult by_hand = ferry({"migrate", "--from-archive", kArchiveName, "--all"});
  EXPECT_EQ(by_hand.status, 0) << by_hand.err;
  EXPECT_EQ(names_in(units), (std::vector<std::string>{name + ".service", name + ".timer"}));
}

// Where a private mount namespace lets `systemd --user` start (a tmpfs over /run, where it
// looks for a booted systemd), the schedule is installed into it, its timer enabled and active,
// its ExecStart as systemd read it the arguments given; then removed.
TEST_F(Schedule, InstalledIntoARealSystemdUserInstance) {
  ProcessResult probe =
      run_command({"unshare", "-m", "--propagation", "private", "true"}, options());
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  const fs::path out = fs::canonical(dir.path()) / "systemd-out";
  fs::create_directory(out);
  std::string ferry_line = "\"$FERRY\"";
  for (const std::string& word : globals()) ferry_line += " '" + word + "'";
  const std::string script =
      start_systemd() + ferry_line +
      " schedule --from-archive \"$ARCHIVE\" >\"$OUT/out1\" 2>\"$OUT/err1\"; "
      "echo $? >\"$OUT/rc1\"\n"
      "systemctl --user is-enabled \"$NAME.timer\" >\"$OUT/enabled\" 2>&1\n"
      "systemctl --user is-active \"$NAME.timer\" >\"$OUT/active\" 2>&1\n" +
      // ferry status as systemd has it: switched on; then, the timer stopped, not.
      ferry_line + " status >\"$OUT/status-on\" 2>&1\n" + ferry_line +
      " status --json >\"$OUT/status-on.json\" 2>&1\n"
      "systemctl --user stop \"$NAME.timer\"\n" +
      ferry_line + " status >\"$OUT/status-stopped\" 2>&1\n" +
      "systemctl --user show -p ExecStart \"$NAME.service\" >\"$OUT/exec\" 2>&1\n" + ferry_line +
      " schedule --remove >\"$OUT/out2\" 2>\"$OUT/err2\"; echo $? >\"$OUT/rc2\"\n"
      "systemctl --user is-enabled \"$NAME.timer\" >\"$OUT/enabled2\" 2>&1\n" +
      // Installed again, and its service started as the timer starts it: systemd runs it to its
      // end (a oneshot), and the run, finding nothing left, removes its schedule.
      ferry_line +
      " schedule --from-archive \"$ARCHIVE\" >/dev/null 2>\"$OUT/err3\"; "
      "echo $? >\"$OUT/rc3\"\n"
      "systemctl --user start \"$NAME.service\" >\"$OUT/start\" 2>&1; echo $? >>\"$OUT/start\"\n"
      "systemctl --user is-enabled \"$NAME.timer\" >\"$OUT/enabled3\" 2>&1\n"
      "systemctl --user list-unit-files 'ferry-*' --no-legend >\"$OUT/files\" 2>&1\n" +
      kStopSystemd;
  ProcessResult r = run_under_systemd(script, out, name);
  if (r.status == 90) GTEST_SKIP() << "no tmpfs over /run here: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err << read_file(out / "systemd.log");
  ASSERT_EQ(read_file(out / "rc1"), "0\n") << read_file(out / "err1");
  EXPECT_EQ(read_file(out / "err1"), "");
  EXPECT_EQ(read_file(out / "out1"),
            "installed the schedule " + name +
                ": every day at 00:10 Korean time, at most 15 "
                "articles from " +
                archive().string() + " to " + place + ", run in " + work.string() + "\n  " +
                service().string() + "\n  " + timer().string() +
                "\nits runs: journalctl --user -u " + name +
                ".service\nto remove it: ferry schedule --remove (in " + work.string() + ")\n");
  EXPECT_EQ(read_file(out / "enabled"), "enabled\n");
  EXPECT_EQ(read_file(out / "active"), "active\n");
  EXPECT_EQ(schedule_line(read_file(out / "status-on"), name), expected_schedule_line("15", true))
      << read_file(out / "status-on");
  EXPECT_EQ(json::parse(read_file(out / "status-on.json")).at("schedules").at(0).at("switched_on"),
            true);
  EXPECT_EQ(schedule_line(read_file(out / "status-stopped"), name),
            expected_schedule_line("15", false))
      << read_file(out / "status-stopped");
  // systemd's own reading of ExecStart: one word each, the specifier sign back as itself (the
  // variable sign is undoubled when the command runs, below).
  const std::string exec = read_file(out / "exec");
  EXPECT_NE(exec.find("argv[]=" + fs::canonical(FERRY_BINARY).string() + " --blog-origin "),
            std::string::npos)
      << exec;
  EXPECT_NE(exec.find(" --from-archive " + work.string() +
                      "/my \"arch\" 100% $$HOME \\ 'x' --all --to tistory-web --limit 15 "
                      "--notify --scheduled ;"),
            std::string::npos)
      << exec;
  EXPECT_EQ(read_file(out / "rc2"), "0\n") << read_file(out / "err2");
  EXPECT_EQ(read_file(out / "out2"), "removed the schedule " + name + " (to " + place + ", from " +
                                         archive().string() + ")\n");
  EXPECT_EQ(read_file(out / "err2"), "");
  EXPECT_NE(read_file(out / "enabled2"), "enabled\n");
  // The service as systemd ran it: every article published from the archive, whose name came
  // through whole, and then its schedule gone.
  EXPECT_EQ(read_file(out / "rc3"), "0\n") << read_file(out / "err3");
  EXPECT_EQ(read_file(out / "start"), "0\n");
  EXPECT_EQ(blog.posts().size(), static_cast<size_t>(kArticles));
  EXPECT_NE(read_file(out / "enabled3"), "enabled\n");
  EXPECT_EQ(read_file(out / "files"), "");
  EXPECT_TRUE(names_in(units).empty());
}

// A run whose only articles had failed before and fail again removes the schedule, naming them.
// `text` in single quotes, as a shell reads it back.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST_F(Schedule, ARunThatTriedNothingNewRemovesTheScheduleNamingTheFailures) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  const fs::path broken = archive() / "park-18000005" / "original.html";
  std::string body = read_file(broken);
  body[body.size() - 2] = 'X';
  std::ofstream(broken, std::ios::binary | std::ios::trunc) << body;
  ProcessResult installed = ferry({"schedule", "--from-archive", kArchiveName, "--limit", "10"});
  ASSERT_EQ(installed.status, 1) << installed.err;
  // The first run publishes four and fails the fifth for the first time: the schedule stays.
  ProcessResult first = run_service();
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(blog.posts().size(), 4u);
  EXPECT_TRUE(fs::exists(service()));
  // The second tries only the one that failed, which fails again.
  const std::string disable = systemctl_says({"disable", "--now", name + ".timer"});
  ProcessResult second = run_service();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(blog.posts().size(), 4u);
  const std::string cause = "file: the archive's file '" + archive().string() +
                            "/park-18000005/original.html' is not the one its record gives (its "
                            "SHA-256 differs); archive it again with ferry archive --out " +
                            shell_quoted(archive().string()) + " " + articles[4];
  const std::string summary = "ferry: published 0, refused 0, failed 1, skipped 4, pending 0\n";
  ASSERT_NE(second.err.find(summary), std::string::npos) << second.err;
  EXPECT_EQ(second.err.substr(second.err.find(summary) + summary.size()),
            "ferry: this run to " + place + " tried nothing new (" + articles[4] +
                " failed again: " + cause +
                "); see ferry status, then schedule it again: its "
                "schedule " +
                name + " is removed\nferry: warning: systemctl --user disable --now " + name +
                ".timer failed (" + disable + "); the units are gone from " + units.string() +
                "\n");
  EXPECT_TRUE(names_in(units).empty());
}

// No systemd user instance: the units are written, not switched on, and ferry status says so with
// what to run. The timer's link in timers.target.wants (what `systemctl --user enable` makes) is
// what tells, while no systemd answers, that it is switched on.
TEST_F(Schedule, StatusSaysWhetherTheScheduleIsSwitchedOn) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  ASSERT_EQ(ferry({"schedule", "--from-archive", kArchiveName}).status, 1);
  struct Case {
    std::string what;
    bool linked;
  };
  for (const Case& c : {Case{"written, not enabled", false}, Case{"its timer linked", true}}) {
    SCOPED_TRACE(c.what);
    if (c.linked) {
      fs::create_directory(units / "timers.target.wants");
      fs::create_symlink("../" + name + ".timer",
                         units / "timers.target.wants" / (name + ".timer"));
    }
    ProcessResult plain = ferry({"status"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(schedule_line(plain.out, name), expected_schedule_line("15", c.linked)) << plain.out;
    ProcessResult as_json = ferry({"status", "--json"});
    EXPECT_EQ(as_json.status, 0);
    const json schedules = json::parse(as_json.out).at("schedules");
    ASSERT_EQ(schedules.size(), 1u) << as_json.out;
    EXPECT_EQ(schedules[0].at("name"), name);
    EXPECT_EQ(schedules[0].at("switched_on"), c.linked);
  }
  // --remove takes the link with the units.
  EXPECT_EQ(ferry({"schedule", "--remove"}).status, 0);
  EXPECT_TRUE(names_in(units).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(units / "timers.target.wants" / (name + ".timer"))));
}

// A schedule to the blog's editor needs its kept session, as every run of it would: without one
// (or with one kept for another blog) it is refused by the run's own rules, sending nothing and
// writing nothing. To the Open API no session is needed.
TEST_F(Schedule, ToTheBlogWithoutAKeptSessionIsRefused) {
  ProcessResult archived =
      ferry({"archive", "--all", "--user", "myid", "--password-stdin", "--out", kArchiveName},
            "pw-s3cret!\n");
  ASSERT_EQ(archived.status, 0) << archived.err;
  const std::string session = (dir / "state" / "ferry" / "tistory.secret").string();
  const std::string none = "ferry: error: no session of the blog's editor is kept (" + session +
                           "): run ferry login tistory first\n";
  const std::string other = "https://other.tistory.com";
  struct Case {
    bool signed_in;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {false, {"schedule", "--from-archive", kArchiveName}, none},
      {false, {"schedule", "--from-archive", kArchiveName, "--to", "tistory-web", "--print"}, none},
      // Signed in to this blog, the schedule to another.
      {true,
       {"--blog-site", other, "schedule", "--from-archive", kArchiveName},
       "ferry: error: the blog's session kept in " + session + " is for " + place + ", not for " +
           other + ": nothing was sent; run ferry login tistory to sign in to " + other + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.signed_in) {
      ProcessResult login = ferry({"login", "tistory", "--cookie-stdin"},
                                  "TSSESSION=" + blog.session() + "; XSRF-TOKEN=xsrf-1\n");
      ASSERT_EQ(login.status, 0) << login.err;
    }
    const size_t requests = blog_server.requests().size();
    ProcessResult r = c.signed_in ? run_ferry(c.args, options()) : ferry(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(blog_server.requests().size(), requests);
    EXPECT_FALSE(fs::exists(units));
  }
  ProcessResult api = ferry({"logout", "tistory"});
  ASSERT_EQ(api.status, 0) << api.err;
  ProcessResult open_api =
      ferry({"schedule", "--from-archive", kArchiveName, "--to", "tistory-api"});
  EXPECT_EQ(open_api.status, 1) << open_api.err;  // no systemd user instance here
  EXPECT_EQ(names_in(units), (std::vector<std::string>{name + ".service", name + ".timer"}));
}

// A ferry binary at a path systemd cannot start a program by ('$', a quote, a backslash: refused
// in ExecStart='s program or taken as it stands) is refused before anything is written; one at a
// path holding '%' is written with only that escaped, and systemd reads it and finds the binary.
TEST_F(Schedule, AFerryAtAPathSystemdCannotRunIsRefusedAndAPercentIsEscaped) {
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  const fs::path bin = fs::canonical(dir.path()) / "bin";
  struct Case {
    std::string folder;
    std::string sign;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a$HOME", "'$'", {"schedule", "--from-archive", kArchiveName}},
      {"a\"b", "a double quote", {"schedule", "--from-archive", kArchiveName}},
      {"a'b", "a single quote", {"schedule", "--from-archive", kArchiveName}},
      {"a\\b", "a backslash", {"schedule", "--from-archive", kArchiveName}},
      {"a\\b", "a backslash", {"schedule", "--from-archive", kArchiveName, "--print"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + ::testing::PrintToString(c.args));
    const fs::path ferry = ferry_at(bin / c.folder / "ferry");
    std::vector<std::string> argv{ferry.string()};
    for (const std::string& word : globals()) argv.push_back(word);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_command(argv, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ferry: error: the ferry binary's path '" + ferry.string() + "' holds " +
                         c.sign +
                         ", which a systemd unit cannot start a program by: nothing was "
                         "installed (run a ferry whose path holds no '$', quote or backslash)\n");
    EXPECT_FALSE(fs::exists(units));
  }

  const fs::path percent = ferry_at(bin / "100% sure" / "ferry");
  std::vector<std::string> argv{percent.string()};
  for (const std::string& word : globals()) argv.push_back(word);
  argv.insert(argv.end(), {"schedule", "--from-archive", kArchiveName, "--print"});
  ProcessResult shown = run_command(argv, options());
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string service_text = expected_service("15");
  const std::string program = "\"" + fs::canonical(FERRY_BINARY).string() + "\"";
  const std::string escaped = "\"" + (bin / "100%% sure" / "ferry").string() + "\"";
  std::string expected = service_text;
  expected.replace(expected.find(program), program.size(), escaped);
  EXPECT_EQ(shown.out, printed(expected));
  EXPECT_EQ(exec_words(unit_value(expected, "ExecStart")).front(), percent.string());
  ProcessResult verified = verify(expected, expected_timer());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out + verified.err, "");
}

// A real `systemd --user` (as above) that rejects the service (a drop-in beside it, as
// `systemctl --user edit` leaves one, empties its ExecStart=), or that reads another folder than
// the one written: the one line names the unit and what systemd said, the timer is not enabled,
// and ferry status says the schedule is not switched on.
TEST_F(Schedule, ARealSystemdThatRejectsTheUnitOrReadsAnotherFolderIsNamed) {
  ProcessResult probe =
      run_command({"unshare", "-m", "--propagation", "private", "true"}, options());
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  ASSERT_NO_FATAL_FAILURE(archive_and_sign_in());
  const fs::path out = fs::canonical(dir.path()) / "systemd-out";
  std::string ferry_line = "\"$FERRY\"";
  for (const std::string& word : globals()) ferry_line += " '" + word + "'";
  const std::string service_file = service().string();
  struct Case {
    std::string what;
    std::string manager;  // the manager's own environment
    std::string err;
  };
  const std::vector<Case> cases = {
      {"rejected", "",
       "ferry: error: systemd rejected the unit " + name + ".service (bad-setting: Unit " + name +
           ".service has a bad unit file setting.), and `systemd-analyze --user verify " +
           service_file + "` says why: its units are written in " + units.string() +
           " but not switched on; ferry schedule --remove removes them\n"},
      {"another folder", "XDG_CONFIG_HOME=\"$OUT/elsewhere\"",
       "ferry: error: systemd found no unit " + name +
           ".service after systemctl --user daemon-reload (Unit " + name +
           ".service not found.): its user instance does not read " + units.string() +
           ", where the units are written, so they are not switched on; ferry schedule --remove "
           "removes them\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(units);
    fs::remove_all(out);
    fs::create_directory(out);
    if (c.what == "rejected") {
      fs::create_directories(units / (name + ".service.d"));
      std::ofstream(units / (name + ".service.d") / "override.conf") << "[Service]\nExecStart=\n";
    }
    const std::string script =
        start_systemd(c.manager) + ferry_line +
        " schedule --from-archive \"$ARCHIVE\" >\"$OUT/out\" 2>\"$OUT/err\"; echo $? >\"$OUT/rc\"\n"
        "systemctl --user is-enabled \"$NAME.timer\" >\"$OUT/enabled\" 2>&1\n" +
        ferry_line + " status >\"$OUT/status\" 2>&1\n" + kStopSystemd;
    ProcessResult r = run_under_systemd(script, out, name);
    if (r.status == 90) GTEST_SKIP() << "no tmpfs over /run here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err << read_file(out / "systemd.log");
    EXPECT_EQ(read_file(out / "rc"), "1\n");
    EXPECT_EQ(read_file(out / "out"), "");
    EXPECT_EQ(read_file(out / "err"), c.err);
    EXPECT_NE(read_file(out / "enabled"), "enabled\n");
    EXPECT_EQ(read_file(service()), expected_service("15"));
    EXPECT_EQ(schedule_line(read_file(out / "status"), name), expected_schedule_line("15", false))
        << read_file(out / "status");
  }
}

}  // namespace
}  // namespace ferry::testing
