// The archive's files on disk: a staged medium linked in or copied, and the names of folders and
// files kept safe.
#include "archive/disk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/layout.hpp"
#include "community/article_page.hpp"
#include "platform/text/sha256.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

bool on_another_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && S_ISDIR(sa.st_mode) && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev != sb.st_dev;
}

// A staged medium enters the article folder as a second name of the same file, so its bytes are
// written once; from another file system it is copied. Either way the size and digest are the
// file's, and the archive's copy is readable by all.
TEST(ArchiveDisk, AStagedFileIsLinkedInOrCopiedFromAnotherFileSystem) {
  TempDir dir;
  std::string bytes(200000, 'x');
  bytes += "end";
  auto article = archive::Directory::open(dir / "article", true);
  ASSERT_TRUE(article);
  struct Case {
    const char* what;
    fs::path staged;
    bool same_file;
  } cases[] = {{"the same file system", dir / "staged.bin", true},
               {"another file system",
                fs::path("/dev/shm") / ("ferry-test-" + std::to_string(getpid())), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.same_file && !on_another_device("/dev/shm", dir.path())) {
      GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    }
    {
      std::ofstream out(c.staged, std::ios::binary);
      out << bytes;
    }
    const std::string name = std::string(c.same_file ? "same" : "other") + ".bin";
    archive::CopiedFile saved = article->link_in(c.staged, name);
    EXPECT_EQ(saved.size, bytes.size());
    EXPECT_EQ(saved.sha256, text::sha256_hex(bytes));
    EXPECT_EQ(read_file(dir / "article" / name), bytes);
    EXPECT_EQ(fs::equivalent(c.staged, dir / "article" / name), c.same_file);
    EXPECT_EQ(fs::status(dir / "article" / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    fs::remove(c.staged);
    EXPECT_EQ(read_file(dir / "article" / name), bytes);
  }
}

// A folder complete under a temporary name takes an old one's place in one step, the old one
// then under the temporary name; a new name never replaces what is there. Each failure names
// both paths and the system's words.
TEST(ArchiveDisk, AFolderIsSwappedInWholeAndARenameNeverReplaces) {
  TempDir dir;
  auto top = archive::Directory::open(dir / "archive", true);
  ASSERT_TRUE(top);
  top->make_private("old").write_new("a.txt", "old");
  top->make_private(".tmp-old").write_new("a.txt", "new");
  top->exchange(".tmp-old", "old");
  EXPECT_EQ(read_file(dir / "archive/old/a.txt"), "new");
  EXPECT_EQ(read_file(dir / "archive/.tmp-old/a.txt"), "old");

  top->make_private("other");
  const std::string taken = failure_of<Error>([&] { top->rename_into(".tmp-old", *top, "other"); });
  EXPECT_EQ(taken, "file: cannot put the article into '" + (dir / "archive/other").string() +
                       "': it is already there");
  EXPECT_EQ(read_file(dir / "archive/.tmp-old/a.txt"), "old");
  const std::string missing = failure_of<Error>([&] { top->exchange("none", "old"); });
  EXPECT_EQ(missing, "file: cannot swap '" + (dir / "archive/none").string() + "' with '" +
                         (dir / "archive/old").string() + "': No such file or directory");
  EXPECT_EQ(read_file(dir / "archive/old/a.txt"), "new");
}

TEST(ArchiveLayout, FoldersAndFileNamesAreSafe) {
  struct Case {
    std::string address, folder;
  };
  for (const Case& c : std::vector<Case>{
           {"https://www.clien.net/service/board/park/18000001", "park-18000001"},
           {"https://www.clien.net/service/board/cm_key/123?od=T31&po=0#c", "cm_key-123"},
           {"https://www.clien.net/service/board/../../etc/1", ""},
           {"https://www.clien.net/service/board/park/1/extra", ""},
           {"https://www.clien.net/service/board/pa%2Frk/1", ""},
           {"not an address", ""}}) {
    std::string folder = archive::folder_for(community::identify(c.address));
    if (c.folder.empty()) {
      EXPECT_EQ(folder.rfind("article-", 0), 0u) << c.address << " gave " << folder;
      EXPECT_EQ(folder.size(), 24u);
    } else {
      EXPECT_EQ(folder, c.folder) << c.address;
    }
  }
  struct Name {
    std::string staged, saved;
  };
  for (const Name& n : std::vector<Name>{{"photo.png", "photo.png"},
                                         {"index.html", "media-index.html"},
                                         {"article.json", "media-article.json"},
                                         {".htaccess", "media-.htaccess"},
                                         {"..", "media-.."},
                                         {"a b#c?.png", "a_b_c_.png"},
                                         {"사진.jpg", "______.jpg"},
                                         {"\x01\xff\x7f.gif", "___.gif"}}) {
    EXPECT_EQ(archive::media_file_name(n.staged), n.saved) << n.staged;
  }
  EXPECT_EQ(archive::relative_href("a b#c%.png"), "a%20b%23c%25.png");
}

}  // namespace
}  // namespace ferry::testing
