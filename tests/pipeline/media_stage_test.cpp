// The media stage between a source and a destination of the test's own, apart from any real
// one: which staged files the destination is handed (their names, kinds, bytes and addresses), in
// which order, for a destination that stores video files and one that does not; what is kept and
// what fails; the destination's end of the run passing out; the staging folder left empty; the
// pauses made.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "community/markup.hpp"
#include "pipeline/destination.hpp"
#include "pipeline/download.hpp"
#include "pipeline/media.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/source.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using pipeline::MediumKind;
using Texts = std::vector<std::string>;

// The source's media by address. An address under kStatus ("https://m.test/status/410/x.png")
// fails with that status, as does any other address (404), each after writing an error page.
const std::map<std::string, std::string> kMedia = {
    {"https://m.test/v/clip.mp4", "MP4 clip"}, {"https://m.test/v/a.mp4", "MP4 a"},
    {"https://m.test/v/b.mp4", "MP4 b"},       {"https://m.test/v/thumb.jpg", "JPEG thumb"},
    {"https://m.test/i/a.png?w=1", "PNG a"},   {"https://m.test/i/b.jpg", "JPEG b"},
    {"https://m.test/i/c.gif", "GIF c"},
};
const std::string kStatus = "https://m.test/status/";
const std::string kNoReference = "the test destination kept no reference for";

// What the destination answers when it is handed a staged file.
enum class Answer {
  reference,  // "ref:NAME"
  none,       // no reference
  stop,       // StopRun
  refuse,     // RunRefused
  failure,    // a failure of that medium (kind refused)
};

// The case's setting: the destination's traits, its answers, the stage's options, the delay.
struct Setting {
  bool stores_video_files = false;
  bool keeps_unfetchable_media = false;
  bool keep_missing_media = false;
  // The staged name at which the destination answers `answer`; at every other, "ref:NAME".
  std::string answer_at = {};
  Answer answer = Answer::reference;
  long long delay = 5;
};

// What one run of the stage did, each as text so that a table can say it whole.
struct StageRun {
  Texts fetched;        // the addresses asked of the source, in order
  Texts handed;         // "KIND NAME [BYTES] ADDRESS": each staged file the destination was handed
  Texts stored;         // "KIND ADDRESS -> REFERENCE @ MARKUP": what the stage placed, in order
  Texts kept;           // "ADDRESS STATUS[ (CAUSE)]": the media left at their address
  Texts lines;          // standard output
  std::string err;      // standard error
  std::string failure;  // "kind: message" of the failure that ended the stage
  std::string passed;   // "TYPE kind: message" of what passed out of the stage
  std::vector<long long> pauses;  // the seconds of each pause, in order
  Texts staged;                   // "NAME [BYTES]": what was left in the staging folder
};

std::string kind_word(MediumKind kind) {
  switch (kind) {
    case MediumKind::image:
      return "image";
    case MediumKind::video_preview:
      return "preview";
    case MediumKind::video:
      return "video";
  }
  return "?";
}

// Serves kMedia from memory.
class MemorySource : public pipeline::Source {
 public:
  std::vector<pipeline::ArticleId> list_articles() override { return {}; }
  pipeline::ArticleId identify(const std::string& given) override { return {given, "b", given}; }
  pipeline::Article read(const pipeline::ArticleId&) override {
    throw std::logic_error("the media stage reads no article");
  }
  void fetch_medium(const std::string& address, std::FILE* sink) override {
    fetched.push_back(address);
    auto it = kMedia.find(address);
    if (it == kMedia.end()) {
      const long status =
          address.rfind(kStatus, 0) == 0 ? std::stol(address.substr(kStatus.size(), 3)) : 404;
      std::fputs("<html>error page</html>", sink);
      throw pipeline::StatusError(
          "the source has no medium at " + address + " (status " + std::to_string(status) + ")",
          status);
    }
    std::fwrite(it->second.data(), 1, it->second.size(), sink);
    std::fflush(sink);
  }
  Texts fetched;
};

// Records every staged file it is handed, read from the staging folder, and answers as the
// setting says.
class RecordingDestination : public pipeline::Destination {
 public:
  RecordingDestination(const Setting& setting, fs::path staging)
      : setting_(setting), staging_(std::move(staging)) {
    traits_.stores_video_files = setting.stores_video_files;
    // One that does not store the files names a preview after its video, as the blog does.
    if (!setting.stores_video_files) traits_.preview_name = pipeline::gif_preview_name;
    traits_.keeps_unfetchable_media = setting.keeps_unfetchable_media;
    traits_.words.no_reference = kNoReference;
  }
  const pipeline::Traits& traits() const override { return traits_; }
  std::string time_shown(const pipeline::Article&) const override { return "t"; }
  std::optional<std::string> store_medium(const pipeline::StagedMedium& medium) override {
    EXPECT_EQ(medium.file, staging_ / medium.name) << "handed from the staging folder";
    handed.push_back(kind_word(medium.kind) + " " + medium.name + " [" + read_file(medium.file) +
                     "] " + medium.address);
    switch (medium.name == setting_.answer_at ? setting_.answer : Answer::reference) {
      case Answer::reference:
        return "ref:" + medium.name;
      case Answer::none:
        return std::nullopt;
      case Answer::stop:
        throw pipeline::StopRun("the test destination stops the run at " + medium.name);
      case Answer::refuse:
        throw pipeline::RunRefused("the test destination refuses the run at " + medium.name);
      case Answer::failure:
        throw Error(Kind::refused, "the test destination refused " + medium.name);
    }
    return std::nullopt;
  }
  pipeline::Publication publish(const pipeline::Article&, const pipeline::MediaPlan&,
                                const pipeline::PlacedMedia&) override {
    throw std::logic_error("the media stage publishes nothing");
  }
  Texts handed;

 private:
  const Setting& setting_;
  fs::path staging_;
  pipeline::Traits traits_;
};

// Runs the media stage over `body`'s plan from a MemorySource to a RecordingDestination under a
// context of its own (staging in a temporary folder, pauses counted), and says what it did.
StageRun run_stage(const std::string& body, const Setting& setting) {
  TempDir dir;
  const fs::path staging = dir / "staging";
  StageRun run;
  settings::Settings s = sample_settings();
  s.delay = setting.delay;
  settings::ContextConfig config =
      test_config("https://127.0.0.1:1", "https://127.0.0.1:1", s, staging);
  config.sleep = [&run](long long seconds) { run.pauses.push_back(seconds); };
  TestContext context(std::move(config));
  MemorySource source;
  RecordingDestination destination(setting, staging);
  const pipeline::MediaPlan plan = pipeline::plan_media(body, community::body_markup());
  {
    StdoutCapture out;
    StderrCapture err;
    try {
      pipeline::MediaOutcome outcome =
          pipeline::run_media_stage(context.run_context(), source, destination, plan,
                                    {.keep_missing_media = setting.keep_missing_media});
      run.failure = failure_of(outcome.failure);
      if (outcome.placed) {
        for (const pipeline::StoredMedium& m : outcome.placed->stored) {
          run.stored.push_back(kind_word(m.kind) + " " + m.address + " -> " + m.reference + " @ " +
                               std::string(m.markup));
        }
        for (const pipeline::KeptMedium& m : outcome.placed->kept) {
          run.kept.push_back(m.address + " " + std::to_string(m.status) +
                             (m.cause.empty() ? "" : " (" + m.cause + ")") +
                             (m.planned == m.address ? "" : " planned as " + m.planned));
        }
      } else if (!outcome.failure) {
        ADD_FAILURE() << "neither placed media nor a failure";
      }
    } catch (const pipeline::StopRun& e) {
      run.passed = "StopRun " + failure_text(e);
    } catch (const pipeline::RunRefused& e) {
      run.passed = "RunRefused " + failure_text(e);
    }
    run.lines = out.lines();
    run.err = err.str();
  }
  run.fetched = source.fetched;
  run.handed = destination.handed;
  for (const std::string& name : names_in(staging)) {
    run.staged.push_back(name + " [" + read_file(staging / name) + "]");
  }
  return run;
}

// One body, the setting it goes through the stage with, and everything the stage did.
struct Case {
  std::string name;
  std::string body;
  Setting setting = {};
  Texts fetched = {};
  Texts handed = {};
  Texts stored = {};
  Texts kept = {};
  Texts lines = {};
  std::string err = {};
  std::string failure = {};
  std::string passed = {};
  std::vector<long long> pauses = {};
  Texts staged = {};  // by default the staging folder is left empty
};

void expect_runs(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StageRun run = run_stage(c.body, c.setting);
    EXPECT_EQ(run.fetched, c.fetched);
    EXPECT_EQ(run.handed, c.handed);
    EXPECT_EQ(run.stored, c.stored);
    EXPECT_EQ(run.kept, c.kept);
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_EQ(run.passed, c.passed);
    EXPECT_EQ(run.pauses, c.pauses);
    EXPECT_EQ(run.staged, c.staged);
  }
}

// A video block of `sources` (under https://m.test/), with the preview `preview` when not empty.
std::string video(const Texts& sources, const std::string& preview = "v/thumb.jpg") {
  std::string block = "<span class=\"fr-video\"><video>";
  for (const std::string& s : sources) block += "<source src=\"https://m.test/" + s + "\">";
  block += "</video>";
  if (!preview.empty()) block += "<a image_url=\"https://m.test/" + preview + "\">v</a>";
  return block + "</span>";
}

std::string image(const std::string& path) { return "<img src=\"https://m.test/" + path + "\" />"; }

const std::string kClip = video({"v/clip.mp4"});
const std::string kTwo = video({"v/a.mp4", "v/b.mp4"});
const std::string kBare = video({"v/clip.mp4"}, "");
const std::string kA = image("i/a.png?w=1");
const std::string kB = image("i/b.jpg");
const std::string kC = image("i/c.gif");
const std::string kTheVideo = "https://m.test/v/clip.mp4";
const std::string kThePreview = "https://m.test/v/thumb.jpg";
const std::string kTheA = "https://m.test/i/a.png?w=1";
const std::string kTheB = "https://m.test/i/b.jpg";
const std::string kTheC = "https://m.test/i/c.gif";
const std::string kChanged = "Contents 내용 수정";

// Each video block first, then each image; a destination without the video files is handed each
// file's preview under the file's name with ".gif", one with them each file and then the block's
// preview under its own name. Nothing is left staged, and the pause comes after each image.
TEST(MediaStageSeams, TheDestinationIsHandedEachStagedFileInTurn) {
  const Setting files{.stores_video_files = true};
  expect_runs({
      {.name = "images around a video, the preview standing for it",
       .body = "<p>a</p>" + kA + kClip + "<p>b</p>" + kB,
       .fetched = {kTheVideo, kThePreview, kTheA, kTheB},
       .handed = {"preview clip.gif [JPEG thumb] " + kThePreview, "image a.png [PNG a] " + kTheA,
                  "image b.jpg [JPEG b] " + kTheB},
       .stored = {"preview " + kThePreview + " -> ref:clip.gif @ " + kClip,
                  "image " + kTheA + " -> ref:a.png @ " + kA,
                  "image " + kTheB + " -> ref:b.jpg @ " + kB},
       .lines = {"clip.mp4 clip.gif", kChanged},
       .pauses = {5, 5}},
      {.name = "images around a video, its file and then its preview",
       .body = "<p>a</p>" + kA + kClip + "<p>b</p>" + kB,
       .setting = files,
       .fetched = {kTheVideo, kThePreview, kTheA, kTheB},
       .handed = {"video clip.mp4 [MP4 clip] " + kTheVideo,
                  "preview thumb.jpg [JPEG thumb] " + kThePreview, "image a.png [PNG a] " + kTheA,
                  "image b.jpg [JPEG b] " + kTheB},
       .stored = {"video " + kTheVideo + " -> ref:clip.mp4 @ " + kClip,
                  "preview " + kThePreview + " -> ref:thumb.jpg @ " + kClip,
                  "image " + kTheA + " -> ref:a.png @ " + kA,
                  "image " + kTheB + " -> ref:b.jpg @ " + kB},
       .lines = {"clip.mp4"},
       .pauses = {5, 5}},
      {.name = "two files of one block, each with the preview fetched again",
       .body = kTwo,
       .fetched = {"https://m.test/v/a.mp4", kThePreview, "https://m.test/v/b.mp4", kThePreview},
       .handed = {"preview a.gif [JPEG thumb] " + kThePreview,
                  "preview b.gif [JPEG thumb] " + kThePreview},
       .stored = {"preview " + kThePreview + " -> ref:a.gif @ " + kTwo,
                  "preview " + kThePreview + " -> ref:b.gif @ " + kTwo},
       .lines = {"a.mp4 a.gif", kChanged, "b.mp4 b.gif", kChanged}},
      {.name = "two files of one block, then the preview once",
       .body = kTwo,
       .setting = files,
       .fetched = {"https://m.test/v/a.mp4", "https://m.test/v/b.mp4", kThePreview},
       .handed = {"video a.mp4 [MP4 a] https://m.test/v/a.mp4",
                  "video b.mp4 [MP4 b] https://m.test/v/b.mp4",
                  "preview thumb.jpg [JPEG thumb] " + kThePreview},
       .stored = {"video https://m.test/v/a.mp4 -> ref:a.mp4 @ " + kTwo,
                  "video https://m.test/v/b.mp4 -> ref:b.mp4 @ " + kTwo,
                  "preview " + kThePreview + " -> ref:thumb.jpg @ " + kTwo},
       .lines = {"a.mp4", "b.mp4"}},
      {.name = "a block without a preview, its file alone",
       .body = kBare + kC,
       .setting = files,
       .fetched = {kTheVideo, kTheC},
       .handed = {"video clip.mp4 [MP4 clip] " + kTheVideo, "image c.gif [GIF c] " + kTheC},
       .stored = {"video " + kTheVideo + " -> ref:clip.mp4 @ " + kBare,
                  "image " + kTheC + " -> ref:c.gif @ " + kC},
       .lines = {"clip.mp4"},
       .pauses = {5}},
      {.name = "a block without a preview fails where the preview stands for it",
       .body = kBare + kC,
       .fetched = {kTheVideo},
       .lines = {"clip.mp4 clip.gif",
                 "오류 발생 the video block of 'clip.mp4' has no preview address (image_url)"},
       .failure = "page: the video block of 'clip.mp4' has no preview address (image_url)",
       .staged = {"clip.mp4 [MP4 clip]"}},
      {.name = "the same image twice, handed twice",
       .body = kC + "<br>" + kC,
       .setting = {.delay = 2},
       .fetched = {kTheC, kTheC},
       .handed = {"image c.gif [GIF c] " + kTheC, "image c.gif [GIF c] " + kTheC},
       .stored = {"image " + kTheC + " -> ref:c.gif @ " + kC,
                  "image " + kTheC + " -> ref:c.gif @ " + kC},
       .pauses = {2, 2}},
      {.name = "no media, nothing asked, no pause", .body = "<p>text</p><img alt=\"none\" />"},
      {.name = "videos make no pause",
       .body = kClip + kTwo,
       .setting = {.delay = 0},
       .fetched = {kTheVideo, kThePreview, "https://m.test/v/a.mp4", kThePreview,
                   "https://m.test/v/b.mp4", kThePreview},
       .handed = {"preview clip.gif [JPEG thumb] " + kThePreview,
                  "preview a.gif [JPEG thumb] " + kThePreview,
                  "preview b.gif [JPEG thumb] " + kThePreview},
       .stored = {"preview " + kThePreview + " -> ref:clip.gif @ " + kClip,
                  "preview " + kThePreview + " -> ref:a.gif @ " + kTwo,
                  "preview " + kThePreview + " -> ref:b.gif @ " + kTwo},
       .lines = {"clip.mp4 clip.gif", kChanged, "a.mp4 a.gif", kChanged, "b.mp4 b.gif", kChanged}},
  });
}

// A medium the source does not have fails the stage, its staged file left empty; it is kept at
// its address instead when it is gone from its host (404, 410) and missing media are kept, or
// whatever its status for a destination that keeps unfetchable media. A kept medium still takes
// its image's pause.
TEST(MediaStageSeams, AMediumTheSourceLacksFailsTheStageOrIsKept) {
  const std::string gone = "https://m.test/status/404/gone.png";
  const std::string gone410 = "https://m.test/status/410/gone.png";
  const std::string broken = "https://m.test/status/500/broken.png";
  const std::string lost_video = "https://m.test/status/404/lost.mp4";
  const std::string lost_preview = "https://m.test/status/410/lost.jpg";
  const std::string lacks = "the source has no medium at ";
  auto no_medium = [&](const std::string& address, int status) {
    return lacks + address + " (status " + std::to_string(status) + ")";
  };
  const std::string gone_tag = image("status/404/gone.png");
  const std::string lost_video_block = video({"status/404/lost.mp4"});
  const std::string lost_preview_block = video({"v/clip.mp4"}, "status/410/lost.jpg");
  const std::string warning = "ferry: warning: media left at their original address, ";
  const Setting keep{.keep_missing_media = true};
  const Setting keep_files{.stores_video_files = true, .keep_missing_media = true};
  const Setting unfetchable{.keeps_unfetchable_media = true};
  expect_runs({
      {.name = "404 fails",
       .body = gone_tag + kC,
       .fetched = {gone},
       .lines = {"오류 발생 " + no_medium(gone, 404)},
       .failure = "reply: " + no_medium(gone, 404),
       .staged = {"gone.png []"}},
      {.name = "404 kept",
       .body = gone_tag + kC,
       .setting = keep,
       .fetched = {gone, kTheC},
       .handed = {"image c.gif [GIF c] " + kTheC},
       .stored = {"image " + kTheC + " -> ref:c.gif @ " + kC},
       .kept = {gone + " 404"},
       .err = warning + "gone from their host: " + gone + " (404)\n",
       .pauses = {5, 5}},
      {.name = "410 kept",
       .body = image("status/410/gone.png"),
       .setting = keep,
       .fetched = {gone410},
       .kept = {gone410 + " 410"},
       .err = warning + "gone from their host: " + gone410 + " (410)\n",
       .pauses = {5}},
      {.name = "500 fails though missing media are kept",
       .body = image("status/500/broken.png"),
       .setting = keep,
       .fetched = {broken},
       .lines = {"오류 발생 " + no_medium(broken, 500)},
       .failure = "reply: " + no_medium(broken, 500),
       .staged = {"broken.png []"}},
      {.name = "500 kept by a destination that keeps unfetchable media",
       .body = image("status/500/broken.png") + gone_tag,
       .setting = unfetchable,
       .fetched = {broken, gone},
       .kept = {broken + " 500 (" + no_medium(broken, 500) + ")",
                gone + " 404 (" + no_medium(gone, 404) + ")"},
       .err = warning + "not fetched: " + broken + " (" + no_medium(broken, 500) + "), " + gone +
              " (" + no_medium(gone, 404) + ")\n",
       .pauses = {5, 5}},
      {.name = "the same medium kept once",
       .body = gone_tag + kC + gone_tag,
       .setting = keep,
       .fetched = {gone, kTheC, gone},
       .handed = {"image c.gif [GIF c] " + kTheC},
       .stored = {"image " + kTheC + " -> ref:c.gif @ " + kC},
       .kept = {gone + " 404"},
       .err = warning + "gone from their host: " + gone + " (404)\n",
       .pauses = {5, 5, 5}},
      {.name = "a missing video file leaves its block, its preview not asked for",
       .body = lost_video_block,
       .setting = keep,
       .fetched = {lost_video},
       .kept = {lost_video + " 404"},
       .err = warning + "gone from their host: " + lost_video + " (404)\n"},
      {.name = "a missing preview leaves its block, the staged video removed",
       .body = lost_preview_block,
       .setting = keep,
       .fetched = {kTheVideo, lost_preview},
       .kept = {lost_preview + " 410"},
       .lines = {"clip.mp4 clip.gif"},
       .err = warning + "gone from their host: " + lost_preview + " (410)\n"},
      {.name = "a missing preview fails, the video and the empty preview left staged",
       .body = lost_preview_block,
       .fetched = {kTheVideo, lost_preview},
       .lines = {"clip.mp4 clip.gif", "오류 발생 " + no_medium(lost_preview, 410)},
       .failure = "reply: " + no_medium(lost_preview, 410),
       .staged = {"clip.gif []", "clip.mp4 [MP4 clip]"}},
      {.name = "a missing video file kept, its preview still handed over",
       .body = lost_video_block,
       .setting = keep_files,
       .fetched = {lost_video, kThePreview},
       .handed = {"preview thumb.jpg [JPEG thumb] " + kThePreview},
       .stored = {"preview " + kThePreview + " -> ref:thumb.jpg @ " + lost_video_block},
       .kept = {lost_video + " 404"},
       .err = warning + "gone from their host: " + lost_video + " (404)\n"},
      {.name = "a missing preview kept, the video file handed over",
       .body = lost_preview_block,
       .setting = keep_files,
       .fetched = {kTheVideo, lost_preview},
       .handed = {"video clip.mp4 [MP4 clip] " + kTheVideo},
       .stored = {"video " + kTheVideo + " -> ref:clip.mp4 @ " + lost_preview_block},
       .kept = {lost_preview + " 410"},
       .lines = {"clip.mp4"},
       .err = warning + "gone from their host: " + lost_preview + " (410)\n"},
  });
}

// A medium the destination keeps no reference for, or refuses, fails the stage there with its
// "오류 발생" line, its staged file left; the destination's end of the run (StopRun, RunRefused)
// passes out of the stage instead, with no such line.
TEST(MediaStageSeams, TheDestinationsAnswersEndTheStageOrTheRun) {
  const std::string none = kNoReference + " ";
  expect_runs({
      {.name = "no reference for an image",
       .body = kA + kB,
       .setting = {.answer_at = "a.png", .answer = Answer::none},
       .fetched = {kTheA},
       .handed = {"image a.png [PNG a] " + kTheA},
       .lines = {"오류 발생 " + none + "'a.png'"},
       .failure = "reply: " + none + "'a.png'",
       .staged = {"a.png [PNG a]"}},
      {.name = "no reference for a preview",
       .body = kClip + kB,
       .setting = {.answer_at = "clip.gif", .answer = Answer::none},
       .fetched = {kTheVideo, kThePreview},
       .handed = {"preview clip.gif [JPEG thumb] " + kThePreview},
       .lines = {"clip.mp4 clip.gif", kChanged, "오류 발생 " + none + "'clip.gif'"},
       .failure = "reply: " + none + "'clip.gif'",
       .staged = {"clip.gif [JPEG thumb]", "clip.mp4 [MP4 clip]"}},
      {.name = "no reference for a video file",
       .body = kClip,
       .setting = {.stores_video_files = true, .answer_at = "clip.mp4", .answer = Answer::none},
       .fetched = {kTheVideo},
       .handed = {"video clip.mp4 [MP4 clip] " + kTheVideo},
       .lines = {"clip.mp4", "오류 발생 " + none + "'clip.mp4'"},
       .failure = "reply: " + none + "'clip.mp4'",
       .staged = {"clip.mp4 [MP4 clip]"}},
      {.name = "a refused medium",
       .body = kA + kB,
       .setting = {.answer_at = "b.jpg", .answer = Answer::failure},
       .fetched = {kTheA, kTheB},
       .handed = {"image a.png [PNG a] " + kTheA, "image b.jpg [JPEG b] " + kTheB},
       .lines = {"오류 발생 the test destination refused b.jpg"},
       .failure = "refused: the test destination refused b.jpg",
       .pauses = {5},
       .staged = {"b.jpg [JPEG b]"}},
      {.name = "a stop at an image",
       .body = kA + kB,
       .setting = {.answer_at = "b.jpg", .answer = Answer::stop},
       .fetched = {kTheA, kTheB},
       .handed = {"image a.png [PNG a] " + kTheA, "image b.jpg [JPEG b] " + kTheB},
       .passed = "StopRun refused: the test destination stops the run at b.jpg",
       .pauses = {5},
       .staged = {"b.jpg [JPEG b]"}},
      {.name = "a refusal of the run at a preview",
       .body = kClip + kA,
       .setting = {.answer_at = "clip.gif", .answer = Answer::refuse},
       .fetched = {kTheVideo, kThePreview},
       .handed = {"preview clip.gif [JPEG thumb] " + kThePreview},
       .lines = {"clip.mp4 clip.gif"},
       .passed = "RunRefused refused: the test destination refuses the run at clip.gif",
       .staged = {"clip.gif [JPEG thumb]", "clip.mp4 [MP4 clip]"}},
      {.name = "a stop at a video file",
       .body = kClip,
       .setting = {.stores_video_files = true, .answer_at = "clip.mp4", .answer = Answer::stop},
       .fetched = {kTheVideo},
       .handed = {"video clip.mp4 [MP4 clip] " + kTheVideo},
       .lines = {"clip.mp4"},
       .passed = "StopRun refused: the test destination stops the run at clip.mp4",
       .staged = {"clip.mp4 [MP4 clip]"}},
  });
}

}  // namespace
}  // namespace ferry::testing
