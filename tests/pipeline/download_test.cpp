// Downloading one address into a file, as the media stage and `ferry download` do: the whole
// body or the file as it was, and what cannot be written refused before anything is sent.
#include "pipeline/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/media_stage.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

class Download : public MediaStage {};

TEST_F(Download, WritesTheWholeBody) {
  std::string big;
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) % 256u);
  serve("/d/ok.bin", big, "application/octet-stream");
  serve("/d/empty", "", "application/octet-stream", 204);
  server.on("GET", "/d/moved",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/d/ok.bin"); });
  const std::string packed_original = "decoded bytes " + std::string(3000, 'q');
  server.on("GET", "/d/packed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(packed_original), "application/octet-stream");
  });
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/d/ok.bin", big},
      {"/d/empty", ""},
      {"/d/moved", big},
      {"/d/packed", packed_original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir folder;
    fs::path file = folder.write("out.bin", std::string(400000, 'o'));  // replaced
    fs::permissions(file, fs::perms(0640));
    pipeline::download(context.get().http(), server.origin() + c.path, file.string());
    std::string written = read_file(file);
    EXPECT_EQ(written.size(), c.expected.size());
    EXPECT_TRUE(written == c.expected);  // (not EXPECT_EQ: a diff of binary bytes is unreadable)
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << "the file keeps its mode";
    EXPECT_EQ(names_in(folder.path()), Texts{"out.bin"}) << "no temporary file is left";
  }

  // A new file, and a file reached through a link: the link stays, its target is replaced.
  TempDir folder;
  pipeline::download(context.get().http(), server.origin() + "/d/packed",
                     (folder / "new.bin").string());
  EXPECT_EQ(read_file(folder / "new.bin"), packed_original);
  fs::path target = folder.write("target.bin", "old");
  fs::create_symlink(target, folder / "link.bin");
  pipeline::download(context.get().http(), server.origin() + "/d/packed",
                     (folder / "link.bin").string());
  EXPECT_TRUE(fs::is_symlink(folder / "link.bin"));
  EXPECT_EQ(read_file(target), packed_original);
  EXPECT_EQ(names_in(folder.path()), (Texts{"link.bin", "new.bin", "target.bin"}));
}

// Whatever goes wrong, an existing file is left exactly as it was and nothing else stays behind.
TEST_F(Download, AFailedDownloadLeavesTheFileAsItWas) {
  server.on("GET", "/media/cut.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10000, "image/png", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write(kPng.data(), kPng.size());
      return false;
    });
  });
  serve("/d/missing", "<html>missing</html>", "text/html", 404);
  serve("/d/broken", "{\"error\":true}", "application/json", 500);
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x.png";
  const std::string closed_port_number = closed.substr(18, closed.find("/x.png") - 18);
  struct Case {
    std::string address;
    // The failure, "kind: message", naming the address and what was wrong ({*}: the time
    // libcurl took).
    std::string failure;
  } cases[] = {
      {at("{O}/d/missing"),
       at("reply: GET {O}/d/missing failed: the server answered with status 404")},
      {at("{O}/d/broken"),
       at("reply: GET {O}/d/broken failed: the server answered with status 500")},
      {at("{O}/media/cut.png"),
       at("network: GET {O}/media/cut.png failed: transfer closed with " +
          std::to_string(10000 - kPng.size()) + " bytes remaining to read")},
      {closed, "network: GET " + closed + " failed: Failed to connect to 127.0.0.1 port " +
                   closed_port_number + " after {*} ms: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TempDir folder;
    fs::path file = folder.write("out.bin", "old content");
    EXPECT_TRUE(whole_text_matches(
        c.failure,
        failure_of([&] { pipeline::download(context.get().http(), c.address, file.string()); })));
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_EQ(names_in(folder.path()), Texts{"out.bin"});
    // Without an earlier file there is none afterwards either.
    fs::path fresh = folder / "fresh.bin";
    EXPECT_TRUE(whole_text_matches(
        c.failure,
        failure_of([&] { pipeline::download(context.get().http(), c.address, fresh.string()); })));
    EXPECT_EQ(names_in(folder.path()), Texts{"out.bin"});
  }
}

TEST_F(Download, WhatCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
  TempDir folder;
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  struct Case {
    fs::path file;
    std::string failure;  // "file: message"
  } cases[] = {
      {folder / "no-such-dir" / "x.png",
       "file: cannot create '" + (folder / "no-such-dir" / "x.png").string() +
           "': cannot make a temporary file in '" + (folder / "no-such-dir").string() +
           "': No such file or directory"},
      {folder / "dir", "file: cannot write '" + (folder / "dir").string() +
                           "': it exists and is not a regular file"},
      {"/dev/full", "file: cannot write '/dev/full': it exists and is not a regular file"},
      {folder / "dangling", "file: cannot write '" + (folder / "dangling").string() +
                                "': it is a symbolic link that leads to no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(failure_of([&] {
                pipeline::download(context.get().http(), server.origin() + "/media/x.png",
                                   c.file.string());
              }),
              c.failure);
  }
  EXPECT_EQ(received(), Texts{});
  EXPECT_EQ(names_in(folder.path()), (Texts{"dangling", "dir"}));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace ferry::testing
