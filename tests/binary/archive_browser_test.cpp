// The archive in a real browser: Debian's headless Chromium, driven by puppeteer-core
// (tests/browser/check.mjs), opens an archive made from the stand-in with the network off.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/community_site.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01"
    "\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);
const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"90\">"
    "<rect width=\"160\" height=\"90\" fill=\"#2a7\"/><text x=\"20\" y=\"55\" font-size=\"28\" "
    "fill=\"white\">ferry</text></svg>";

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A `width` × `height` 24-bit BMP in two colours.
std::string bmp(int width, int height) {
  // Each pixel row is padded to a multiple of four bytes: width 120 gives 360 bytes, already
  // aligned, while width 1 gives (3 + 3) / 4 * 4 = 4.
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = static_cast<std::uint32_t>(row * height);
  std::string out = "BM";
  // The file size field counts the 54 header bytes (14 for the file header, 40 for the info
  // header) plus the padded pixel data.
  put_le(out, 54 + pixels, 4);
  put_le(out, 0, 4);
  put_le(out, 54, 4);
  put_le(out, 40, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  // A positive height means rows are stored bottom-up, which is the order the loop below writes
  // them.
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  put_le(out, 0, 4);
  put_le(out, pixels, 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Alternates the two colours in 10 × 10 squares, so a 120 × 60 image shows a checkerboard
      // rather than one flat fill.
      bool band = (x / 10 + y / 10) % 2 == 0;
      out += band ? "\x30\x60\xd0" : "\xf0\xe0\xc0";
    }
    // Writes the zero padding that brings this row up to `row` bytes.
    out.append(static_cast<std::size_t>(row - width * 3), '\0');
  }
  return out;
}

// Runs the browser check script under node and returns everything it printed, with stderr folded
// into stdout by 2>&1; `status` receives pclose's raw wait status, which the caller decodes with
// WIFEXITED and WEXITSTATUS.
std::string run_check(const fs::path& archive, const fs::path& shot, int& status) {
  fs::path script = fs::path(FERRY_SOURCE_DIR) / "tests/browser/check.mjs";
  std::string command =
      "node '" + script.string() + "' '" + archive.string() + "' '" + shot.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // Leaves `status` unchanged here, so the caller's -1 fails its exit check.
  if (pipe == nullptr) return "cannot start node";
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

TEST(ArchiveInABrowser, OpensOfflineWithEveryImageAndNoRequestOutside) {
  // Stops before starting any server if the browser driver's node modules are not installed.
  ASSERT_TRUE(fs::exists(fs::path(FERRY_SOURCE_DIR) / "tests/browser/node_modules/puppeteer-core"))
      << "run `npm ci` in tests/browser (scripts/test does)";
  StandIn server;
  CommunitySite site(server);
  TempDir dir;
  dir.write("info.conf", "[common]\nagent = browser-test\n[tistory_api]\ndelay = 0\n");
  const std::string o = server.origin();
  site.add_media("/m/dot.gif", kGif, 200, "image/gif");
  site.add_media("/m/logo.svg", kSvg, 200, "image/svg+xml");
  site.add_media("/m/check.bmp", bmp(120, 60), 200, "image/bmp");
  site.add_media("/v/clip.mp4", std::string(2048, 'v'), 200, "video/mp4");
  site.add_article(
      {"/service/board/park/18000001",
       {"[여행]", "제주 여행기 <오프라인> & \"보관\""},
       "2019-07-14 09:30:00",
       "\n<p>바다가 정말 맑았습니다 &amp; 바람도 좋았고요. &lt;b&gt;는 글자입니다.</p>\n"
       "<p><img src=\"" +
           o +
           "/m/logo.svg\" alt=\"로고\"/></p>\n"
           "<ul><li>하나</li><li>둘</li></ul>\n"
           "<table><tr><td>가</td><td>나</td></tr><tr><td>1</td><td>2</td></tr></table>\n"
           "<p><img src=\"" +
           o + "/m/check.bmp\"/></p>\n" + video_block(o + "/v/clip.mp4", o + "/m/check.bmp") +
           "\n"});
  site.add_article({"/service/board/cm_key/18000002",
                    {"두 번째 글"},
                    "2021-11-02 21:05:41",
                    "<p>점 하나 <img src=\"" + o + "/m/dot.gif\"/></p>"});
  // One list page holding both articles, so `archive --all` finds each of them.
  site.set_list_pages({{"/service/board/park/18000001", "/service/board/cm_key/18000002"}});
  ProcessOptions options;
  options.cwd = dir.path();
  // The password reaches ferry on stdin, matching the --password-stdin flag below.
  options.input = "pw-s3cret!\n";
  // No --out is given, so the archive goes to ferry-archive under the working folder, which is
  // where the check below reads it.
  ProcessResult r = run_ferry({"--community-origin", o, "--ca-file", StandIn::ca_file().string(),
                               "archive", "--all", "--user", "myid", "--password-stdin"},
                              options);
  ASSERT_EQ(r.status, 0) << r.err;

  fs::path shot = dir / "screenshot.png";
  // Setting this variable writes the screenshot to a lasting path instead of the temporary folder.
  if (const char* keep = std::getenv("FERRY_ARCHIVE_SCREENSHOT")) shot = keep;
  int status = -1;
  std::string out = run_check(dir / "ferry-archive", shot, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Exact output: both lists must be empty, meaning the page reported no problems and made no
  // requests outside the archive.
  EXPECT_EQ(out, "{\"problems\":[],\"outside\":[]}\n");
  // A file over 1000 bytes means the browser actually rendered and saved a screenshot.
  EXPECT_GT(fs::file_size(shot), 1000u);
}

}  // namespace
}  // namespace ferry::testing
