// What the whole process is set up with: core dumps off, and a file-size limit that fails the
// write that passes it instead of killing the process with SIGXFSZ.
#include "app/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/end_to_end.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

TEST(Process, PreparingTheProcessTurnsCoreDumpsOffAndIgnoresSigxfsz) {
  // In a child of its own: what it changes is process-wide.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    int failures = 0;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) failures |= 1;  // the premise: dumpable before
    ferry::app::prepare_process();
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failures |= 2;
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      failures |= 4;
    }
    struct sigaction action {};
    if (sigaction(SIGXFSZ, nullptr, &action) != 0 || action.sa_handler != SIG_IGN) failures |= 8;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

class ProcessLimits : public EndToEnd {};

TEST_F(ProcessLimits, AFileSizeLimitFailsTheMediumInsteadOfKillingTheProcess) {
  std::string big(4 << 20, 'B');
  server.on("GET", "/media/big.png", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "image/png");
  });
  std::string url =
      site.add_article({"/service/board/park/1",
                        {"큰 그림"},
                        "2023-05-01 12:34:56",
                        "<p><img src=\"" + server.origin() + "/media/big.png\"/></p>"});
  ProcessOptions limited = options();
  // The premise: under this wrapper SIGXFSZ is at its default, so a plain program passing the
  // limit is killed by it (the shell reports 128 + 25).
  limited.wrapper = {"/bin/bash", "-c", "ulimit -f 64; head -c 200000 /dev/zero > over; echo $?"};
  ProcessResult premise = run_ferry({}, limited);
  ASSERT_EQ(premise.out, std::to_string(128 + SIGXFSZ) + "\n") << premise.err;

  limited.wrapper = {"/bin/bash", "-c", "ulimit -f 64; exec \"$0\" \"$@\""};
  ProcessResult r = run({"migrate", "--to", "tistory-api", url}, limited);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "\n" + url + " 파싱중..\n큰 그림 1682912096.0\n오류 발생 GET " +
                       server.origin() +
                       "/media/big.png failed: cannot write the reply to the file: File too "
                       "large\n");
  EXPECT_EQ(r.err, "ferry: " + url + ": " + server.origin() +
                       "/media/big.png: cannot write the reply to the file: File too large\n"
                       "ferry: error: 1 of 1 article was not published: " +
                       url + "\n");
  EXPECT_TRUE(blog.posts().empty());
  EXPECT_TRUE(blog.attachments().empty());
}

}  // namespace
}  // namespace ferry::testing
