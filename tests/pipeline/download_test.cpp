// Downloading one address into a file, as the media stage and `ferry download` do: the whole
// body or the file as it was, and what cannot be written refused before anything is sent.
#include "pipeline/download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/files.hpp"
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

// The file plumbing under the download, the archive, the journal and the settings: real files in
// a temporary folder, and the failures that can be provoked.
using sys::FileStep;

std::string fault_text(sys::FileFault fault) {
  return std::to_string(static_cast<int>(fault.step)) + "/" + std::to_string(fault.error);
}
std::string fault_text(FileStep step, int error) { return fault_text(sys::FileFault{step, error}); }

// `run()` as another user than root when the test runs as root (who may write anywhere): in a
// child process, its result coming back as the exit status.
int as_unprivileged(const std::function<int()>& run) {
  if (geteuid() != 0) return run();
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    _exit(run());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Files, AReplacementTakesTheTargetsPlaceWholeAndLeavesNothingElse) {
  TempDir folder;
  const fs::path target = folder.write("page.html", "old");
  fs::permissions(target, fs::perms(0600));
  const sys::UniqueFd dir(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  // Through the directory's descriptor, by name, and by path from the working directory.
  EXPECT_EQ(fault_text(sys::replace_file(dir.get(), "page.html", "new one", 0644)), fault_text({}));
  EXPECT_EQ(read_file(target), "new one");
  const mode_t umask_now = umask(0);
  umask(umask_now);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644 & ~umask_now))
      << "a new file, with the mode given less the umask";
  EXPECT_EQ(fault_text(sys::replace_file(AT_FDCWD, folder / "fresh.txt", "", 0600)),
            fault_text({}));
  EXPECT_EQ(read_file(folder / "fresh.txt"), "");
  EXPECT_EQ(names_in(folder.path()), (Texts{"fresh.txt", "page.html"}));

  // A link at the target's name is replaced itself: what it leads to stays as it was.
  const fs::path elsewhere = folder.write("elsewhere.txt", "kept");
  fs::create_symlink(elsewhere, folder / "link.txt");
  EXPECT_EQ(fault_text(sys::replace_file(dir.get(), "link.txt", "in place", 0644)), fault_text({}));
  EXPECT_FALSE(fs::is_symlink(folder / "link.txt"));
  EXPECT_EQ(read_file(folder / "link.txt"), "in place");
  EXPECT_EQ(read_file(elsewhere), "kept");

  // A stream for a writer that takes one, and the mode given as it is, whatever the umask.
  {
    sys::Replacement replacement;
    ASSERT_EQ(fault_text(replacement.create(AT_FDCWD, target, 0666)), fault_text({}));
    std::FILE* stream = replacement.stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(replacement.stream(), stream);
    std::fputs("streamed", stream);
    EXPECT_EQ(read_file(target), "new one") << "the target changes only once it is whole";
    EXPECT_EQ(fault_text(replacement.commit(0640)), fault_text({}));
  }
  EXPECT_EQ(read_file(target), "streamed");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

  // One that goes without being put in place leaves nothing behind.
  {
    sys::Replacement replacement;
    ASSERT_EQ(fault_text(replacement.create(dir.get(), "page.html", 0644)), fault_text({}));
    EXPECT_EQ(fault_text(sys::write_all(replacement.fd(), "abandoned")), fault_text({}));
  }
  EXPECT_EQ(read_file(target), "streamed");
  EXPECT_EQ(names_in(folder.path()),
            (Texts{"elsewhere.txt", "fresh.txt", "link.txt", "page.html"}));
}

TEST(Files, AReplacementThatCannotBeMadeOrPutInPlaceSaysWhyAndLeavesNothing) {
  TempDir folder;
  fs::create_directory(folder / "locked");
  fs::permissions(folder / "locked", fs::perms(0555));
  fs::create_directory(folder / "taken");
  folder.write("taken/inside", "x");
  const std::string long_name(250, 'n');
  struct Case {
    fs::path target;
    sys::FileFault expected;
    bool unprivileged = false;  // root writes into a directory that is not writable
  } cases[] = {
      {folder / "missing" / "x.txt", {FileStep::create, ENOENT}},
      {folder / "locked" / "x.txt", {FileStep::create, EACCES}, true},
      // A directory at the target's name: the new file cannot be renamed over it.
      {folder / "taken", {FileStep::rename, EISDIR}},
      // A name too long for a suffix still gets a temporary file (its name cut short).
      {folder / long_name, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.unprivileged) {
      fs::permissions(folder.path(), fs::perms(0755));
      const int status = as_unprivileged([&] {
        sys::FileFault fault = sys::replace_file(AT_FDCWD, c.target, "bytes", 0644);
        return fault_text(fault) == fault_text(c.expected) ? 0 : 1;
      });
      EXPECT_EQ(status, 0) << "expected " << fault_text(c.expected);
      continue;
    }
    EXPECT_EQ(fault_text(sys::replace_file(AT_FDCWD, c.target, "bytes", 0644)),
              fault_text(c.expected));
  }
  EXPECT_EQ(read_file(folder / long_name), "bytes");
  EXPECT_EQ(names_in(folder.path()), (Texts{"locked", long_name, "taken"}));
  EXPECT_EQ(names_in(folder / "taken"), Texts{"inside"});
  EXPECT_EQ(names_in(folder / "locked"), Texts{});
  fs::permissions(folder / "locked", fs::perms(0755));
}

TEST(Files, ANewFileIsMadeExclusivelyAndWrittenWhole) {
  TempDir folder;
  const fs::path kept = folder.write("kept.txt", "old");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  const std::string big(300000, 'b');
  struct Case {
    fs::path name;
    std::string bytes;
    sys::FileFault expected;
  } cases[] = {
      {folder / "new.txt", big, {}},
      {kept, "new", {FileStep::create, EEXIST}},
      // Never through a link, not even one that leads nowhere.
      {folder / "dangling", "new", {FileStep::create, EEXIST}},
      {folder / "missing" / "x", "new", {FileStep::create, ENOENT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fault_text(sys::write_new_file(AT_FDCWD, c.name, c.bytes, 0600)),
              fault_text(c.expected));
  }
  EXPECT_TRUE(read_file(folder / "new.txt") == big);
  EXPECT_EQ(fs::status(folder / "new.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(read_file(kept), "old");
  EXPECT_FALSE(fs::exists(folder / "nowhere"));

  // A write that cannot go out says so.
  const sys::UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_EQ(fault_text(sys::write_all(full.get(), "x")), fault_text(FileStep::write, ENOSPC));
}

TEST(Files, AFileIsReadWholeWithinItsCapAndOnlyAsAllowed) {
  TempDir folder;
  const fs::path file = folder.write("data.bin", std::string(100000, 'd'));
  fs::create_symlink(file, folder / "link.bin");
  fs::create_directory(folder / "dir");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  using sys::Links;
  struct Case {
    fs::path name;
    sys::ReadOptions options;
    sys::FileFault expected;
    std::size_t size = 0;
  } cases[] = {
      {file, {}, {}, 100000},
      {file, {.cap = 100000}, {}, 100000},
      {file, {.cap = 99999}, {FileStep::too_large, 0}},
      {file, {.regular_only = false, .cap = 99999}, {FileStep::too_large, 0}},
      {folder / "link.bin", {}, {FileStep::open, ELOOP}},
      {folder / "link.bin", {.links = Links::follow}, {}, 100000},
      {folder / "missing", {}, {FileStep::open, ENOENT}},
      {folder / "dir", {}, {FileStep::not_regular, 0}},
      {folder / "dir", {.regular_only = false}, {FileStep::read, EISDIR}},
      // A FIFO without a writer is refused at once rather than waited on.
      {folder / "fifo", {}, {FileStep::not_regular, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.string() + " cap " + std::to_string(c.options.cap));
    sys::ReadAll read = sys::read_file(AT_FDCWD, c.name, c.options);
    EXPECT_EQ(fault_text(read.fault), fault_text(c.expected));
    EXPECT_EQ(read.bytes.size(), c.size);
  }

  // Through a directory's descriptor, by name.
  const sys::UniqueFd dir(open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(sys::read_file(dir.get(), "data.bin", {}).bytes, std::string(100000, 'd'));

  // What has no size to tell beforehand is cut off at the cap as it comes.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  sys::UniqueFd reading(pipe_fds[0]), writing(pipe_fds[1]);
  EXPECT_EQ(fault_text(sys::write_all(writing.get(), "0123456789")), fault_text({}));
  writing.reset();
  EXPECT_EQ(fault_text(sys::read_all(reading.get(), 9).fault), fault_text(FileStep::too_large, 0));
}

TEST(Files, ADirectoryIsSyncedOrSaysWhyNot) {
  TempDir folder;
  const fs::path file = folder.write("file.txt", "x");
  struct Case {
    fs::path dir;
    sys::FileFault expected;
  } cases[] = {
      {folder.path(), {}},
      {"", {}},  // the working directory
      {folder / "missing", {FileStep::open, ENOENT}},
      {file, {FileStep::open, ENOTDIR}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(fault_text(sys::sync_directory(c.dir)), fault_text(c.expected));
  }
  EXPECT_EQ(fault_text(sys::sync_directory(-1)), fault_text(FileStep::sync_directory, EBADF));
}

}  // namespace
}  // namespace ferry::testing
