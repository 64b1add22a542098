// scripts/demo as the README's first command runs it, with this build's ferry: it runs to its
// end, every step in order, and what each place received is the whole account; it leaves
// nothing in the caller's home or temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

// `text` from its line that starts with `marker` to its end.
std::string from_line(const std::string& text, const std::string& marker) {
  const size_t at = text.find("\n" + marker);
  return at == std::string::npos ? "" : text.substr(at + 1);
}

TEST(Demo, RunsToItsEndAndEachPlaceHoldsTheAccount) {
  TempDir dir;
  fs::create_directory(dir / "home");
  fs::create_directory(dir / "tmp");
  ProcessOptions options;
  options.cwd = dir.path();
  options.env["FERRY_BUILD_DIR"] = FERRY_BUILD_DIR;
  options.env["HOME"] = (dir / "home").string();
  options.env["TMPDIR"] = (dir / "tmp").string();
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
  options.timeout_seconds = 280;
  ProcessResult r = run_command({std::string(FERRY_SOURCE_DIR) + "/scripts/demo"}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Every step, in order.
  const std::vector<std::string> steps{
      "== ferry login tistory --cookie-stdin",
      "== ferry migrate --all --user demo --limit 2",
      "== ferry login wordpress --site http://127.0.0.1:",
      "== ferry migrate --all --user demo --to wordpress",
      "== ferry archive --all --user demo --out ",
      "== ferry migrate --from-archive ",
      "== ferry status --from-archive ",
      "== ferry schedule --from-archive ",
      "== the journal (ferry-journal.tsv)",
      "== what each place received",
  };
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = r.out.find("\n" + step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << r.out;
    at = found + 1;
  }

  // What each place received: the blog its three posts in two runs (the second from the
  // archive), WordPress its three in one, each at its time of posting with its media.
  const std::string report =
      std::regex_replace(from_line(r.out, "== what each place received"),
                         std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
  EXPECT_EQ(report,
            "== what each place received\n"
            "The blog received 3 post(s) and 4 upload(s).\n"
            "  ── 오늘의 점심\n"
            "     dated 2024-03-08 12:10 (Korean time), PUBLIC, 0 attachment(s)\n"
            "  ── 기계식 키보드 한 달 사용기\n"
            "     dated 2021-11-02 21:05 (Korean time), PUBLIC, 1 attachment(s)\n"
            "  ── 제주 여행기\n"
            "     dated 2019-07-14 09:30 (Korean time), PUBLIC, 3 attachment(s)\n"
            "\n"
            "WordPress holds 3 post(s) and 5 file(s) in its media library.\n"
            "  ── 제주 여행기\n"
            "     dated 2019-07-14 00:30:00 (UTC), publish, in park, 2 image(s), 1 video(s)\n"
            "     4 file(s) attached, featured image jeju-sea.jpg\n"
            "     at http://127.0.0.1:PORT/clien-park-18000001/\n"
            "  ── 기계식 키보드 한 달 사용기\n"
            "     dated 2021-11-02 12:05:41 (UTC), publish, in cm_key, 1 image(s), 0 video(s)\n"
            "     1 file(s) attached, featured image keyboard.jpg\n"
            "     at http://127.0.0.1:PORT/clien-cm_key-18000002/\n"
            "  ── 오늘의 점심\n"
            "     dated 2024-03-08 03:10:09 (UTC), publish, in park, 0 image(s), 0 video(s)\n"
            "     0 file(s) attached, featured image none\n"
            "     at http://127.0.0.1:PORT/clien-park-18000003/\n");

  // The demo kept its sessions and its work in a folder of its own, and removed it.
  EXPECT_EQ(names_in(dir / "home"), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir / "tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ferry::testing
