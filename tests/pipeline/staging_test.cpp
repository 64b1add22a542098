// The media stage's staging directory: made when missing, refused when it is a link, names that
// stay inside it, and only what the stage itself created removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/media_stage.hpp"

namespace ferry::testing {
namespace {

// Each address ends in a name that, taken as it stands, would be empty, a dot entry, or hold a
// backslash, a drive colon or query and escape text; the stage must derive a name that is neither
// "." nor "..", holds none of "/", "\\" or ":", stays inside the staging directory and is the one
// the upload carries.
TEST_F(MediaStage, UnsafeLocalNamesStayInsideTheStagingDirectory) {
  const char* addresses[] = {
      "{O}/media/",        "{O}/media/..",           "{O}/media/.",      "{O}/media/a\\b.png",
      "{O}/media/c:x.png", "{O}/media/x.png?up=/..", "{O}/media/%2e%2e",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    // A fresh parent per address with the stage directory not yet made, so finding only "stage" in
    // it shows nothing was written beside the staging directory.
    TempDir parent;
    use(sample_settings(), parent / "stage");
    // Without a replacer the staged file stays where it was written.
    blog.override_attach(kNoStatus);
    // Clears the recorded requests so that requests_to sees only this run's one upload.
    server.clear();
    StageResult o = run(at(std::string("<img src=\"") + address + "\" />"));
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(lines_match(o.lines, {kNoStatusLine, "오류 발생 *"}));
    EXPECT_EQ(names_in(parent.path()), Texts{"stage"});
    Texts names = names_in(parent / "stage");
    // Exactly one entry: the staged image, still there because the run fails for want of a
    // replacer.
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_EQ(read_file(parent / "stage" / name), kPng);
    // The error names the derived local name, tying the file on disk, the upload's filename and
    // the message to one name.
    EXPECT_EQ(o.lines.back(), "오류 발생 the blog gave no replacer for '" + name + "'");
    EXPECT_EQ(o.failure, "reply: the blog gave no replacer for '" + name + "'");
    auto uploads = server.requests_to("/apis/post/attach");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    EXPECT_EQ(uploads[0].parts[0].filename, name);
  }

  // A video's preview follows the name in use.
  for (const char* address : {"{O}/media/v/", "{O}/media/c:x.mp4", "{O}/media/..\\clip.mp4"}) {
    SCOPED_TRACE(address);
    TempDir parent;
    use(sample_settings(), parent / "stage");
    blog.override_attach(kNoStatus);
    StageResult o = run(at(std::string("<span class=\"fr-video\"><source src=\"") + address +
                           "\"><a image_url=\"{O}/media/thumb.jpg\"></a></span>"));
    EXPECT_EQ(o.body, std::nullopt);
    ASSERT_EQ(o.lines.size(), 4u);
    EXPECT_TRUE(lines_match({o.lines.begin() + 1, o.lines.end()},
                            {kNoStatusLine, "Contents 내용 수정", "오류 발생 *"}));
    EXPECT_EQ(names_in(parent.path()), Texts{"stage"});
    // The first line gives the staged video's local name and its preview's name, split at the
    // first blank, so neither name may hold one.
    size_t blank = o.lines[0].find(' ');
    ASSERT_NE(blank, std::string::npos);
    std::string local = o.lines[0].substr(0, blank), preview = o.lines[0].substr(blank + 1);
    Texts expected{local, preview};
    // Sorted because the list from names_in is compared in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(parent / "stage"), expected);
    // The preview is fetched from a .jpg address yet staged under a ".gif" name, while its bytes,
    // checked below, are the JPEG fixture's.
    EXPECT_EQ(preview.substr(preview.size() - 4), ".gif");
    for (const std::string& name : {local, preview}) {
      EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    }
    EXPECT_EQ(read_file(parent / "stage" / preview), kJpeg);
    EXPECT_EQ(o.lines.back(), "오류 발생 the blog gave no replacer for '" + preview + "'");
    EXPECT_EQ(o.failure, "reply: the blog gave no replacer for '" + preview + "'");
  }
}

// Three directory levels below root, none of which exist before the run.
TEST_F(MediaStage, MissingStagingDirectoryIsCreated) {
  fs::path nested = root / "a" / "b" / "stage";
  use(sample_settings(), nested);
  StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
  EXPECT_EQ(o.body, replacer(1, "p.png"));
  EXPECT_TRUE(fs::is_directory(nested));
  // Once the upload succeeds the staged file is gone, so the new directory is left empty.
  EXPECT_EQ(fs::status(nested).permissions(), fs::perms::owner_all) << "private to the user";
  EXPECT_EQ(names_in(nested), Texts{});
}

// What someone else put in the staging directory is never written through, clobbered or
// removed: the medium fails, naming what is in the way.
TEST_F(MediaStage, WhatIsPlantedInTheStagingDirectoryIsLeftAlone) {
  // Four entries planted under names the media will use: a link to a file outside, a dangling link
  // whose target must never appear, a second hard link to the secret, and a directory.
  TempDir outside;
  const fs::path secret = outside.write("secret.txt", "keep me");
  const fs::path would_be = outside / "created.png";
  fs::create_directories(stage());
  fs::create_symlink(secret, stage() / "link.png");
  fs::create_symlink(would_be, stage() / "dangling.png");
  fs::create_hard_link(secret, stage() / "hard.png");
  fs::create_directory(stage() / "dir.png");
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"link.png", "a symbolic link"},
               {"dangling.png", "a symbolic link"},
               {"hard.png", "a file with other links"},
               {"dir.png", "a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear();
    StageResult o = run(at("<img src=\"{O}/media/") + c.name + "\" />");
    EXPECT_EQ(o.body, std::nullopt);
    // The refusal is the only line, giving the full path and the kind of entry found; no request
    // reaches the server.
    EXPECT_EQ(o.lines,
              Texts{"오류 발생 cannot stage '" + (stage() / c.name).string() + "': " + c.kind +
                    " that ferry did not stage has that name; it is left alone (remove "
                    "it and run again)"});
    EXPECT_EQ(received(), Texts{});
  }
  // After all four runs the planted entries are as they were: the secret's text, no file at the
  // dangling target, both links' targets, two links to the secret, the directory.
  EXPECT_EQ(read_file(secret), "keep me");
  EXPECT_FALSE(fs::exists(would_be));
  EXPECT_EQ(fs::read_symlink(stage() / "link.png"), secret);
  EXPECT_EQ(fs::read_symlink(stage() / "dangling.png"), would_be);
  EXPECT_EQ(fs::hard_link_count(secret), 2u);
  EXPECT_TRUE(fs::is_directory(stage() / "dir.png"));
  EXPECT_TRUE(blog.attachments().empty());
}

// A regular file with a single link under the staged name counts as the stage's own leftover and
// is overwritten, unlike the hard link above with two.
TEST_F(MediaStage, ALeftoverOfAnEarlierFailureIsReplaced) {
  fs::create_directories(stage());
  std::FILE* leftover = std::fopen((stage() / "p.png").c_str(), "wb");
  ASSERT_NE(leftover, nullptr);
  std::fputs("half a file from a run that failed", leftover);
  std::fclose(leftover);
  StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
  EXPECT_EQ(o.body, replacer(1, "p.png"));
  ASSERT_EQ(blog.attachments().size(), 1u);
  // The upload carries the PNG fixture rather than the leftover's text, and nothing stays staged
  // afterwards.
  EXPECT_EQ(blog.attachments()[0].bytes, kPng);
  EXPECT_EQ(staged(), Texts{});
}

TEST_F(MediaStage, AStagingDirectoryThatIsALinkIsRefused) {
  TempDir outside;
  // The staging directory's own path is a link to a directory outside.
  fs::create_directory_symlink(outside.path(), stage());
  StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
  EXPECT_EQ(o.body, std::nullopt);
  EXPECT_EQ(o.lines, Texts{"오류 발생 the staging directory '" + stage().string() +
                           "' is a symbolic link; media are staged only in a real directory "
                           "(remove the link, and ferry creates the directory)"});
  EXPECT_EQ(received(), Texts{});
  EXPECT_TRUE(fs::is_symlink(stage()));
  // The link is kept and nothing was written through it.
  EXPECT_EQ(names_in(outside.path()), Texts{});
}

// While the image goes up, something else takes its staged file's name: that is not removed.
TEST_F(MediaStage, OnlyTheFileTheStageCreatedIsRemoved) {
  TempDir outside;
  const fs::path secret = outside.write("secret.txt", "keep me");
  // One pass where a link to the secret takes the name, one where another regular file does.
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "another file");
    // Removes the previous pass's entry and directory, so the stage creates both afresh.
    fs::remove_all(stage());
    // While the upload is in flight the handler swaps the staged file for another entry, then
    // answers with success and a replacer, so only the removal can fail.
    server.on("POST", "/apis/post/attach", [&](const httplib::Request&, httplib::Response& res) {
      fs::remove(stage() / "p.png");
      if (link) {
        fs::create_symlink(secret, stage() / "p.png");
      } else {
        std::FILE* other = std::fopen((stage() / "p.png").c_str(), "wb");
        std::fputs("someone else's", other);
        std::fclose(other);
      }
      res.set_content(R"({"tistory":{"status":"200","replacer":"[##_r_##]","url":"u"}})",
                      "application/json");
    });
    StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
    EXPECT_EQ(o.body, std::nullopt);
    // The replacer line shows the upload succeeded; the refusal to remove still leaves the body
    // unset.
    EXPECT_EQ(o.lines, (Texts{"[##_r_##]", "오류 발생 cannot remove the staged file '" +
                                               (stage() / "p.png").string() +
                                               "': something else has taken its name; it is "
                                               "left alone"}));
    // The entry that took the name is still there, of its own kind and with its own content.
    EXPECT_EQ(fs::is_symlink(stage() / "p.png"), link);
    if (!link) {
      EXPECT_EQ(read_file(stage() / "p.png"), "someone else's");
    }
  }
  // Nothing was written through the link to the secret.
  EXPECT_EQ(read_file(secret), "keep me");
}

}  // namespace
}  // namespace ferry::testing
