// The boards' categories file of `ferry migrate --categories FILE`: lines `BOARD = CATEGORY NAME`
// with comments and blank lines, read into the category of each board; every line it cannot take
// refused with the file and the line, and a file that cannot be read with the file and why.
#include "settings/board_categories.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

using settings::parse_board_categories;
using settings::read_board_categories;

// Board → "NAME@LINE", for one comparison of the whole reading.
std::map<std::string, std::string> read_back(const settings::BoardCategories& categories) {
  std::map<std::string, std::string> out;
  for (const auto& [board, category] : categories.boards) {
    out[board] = category.name + "@" + std::to_string(category.line);
  }
  return out;
}

TEST(BoardCategories, GoodFilesAreReadIntoEachBoardsCategory) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> boards;
  } cases[] = {
      {"", {}},
      {"\n\n  \t\n", {}},
      {"# only a comment\n   # an indented one\n", {}},
      {"park = 모두의공원\n", {{"park", "모두의공원@1"}}},
      // Blanks around both sides dropped; the name keeps its inner spaces and any '=' or '#'.
      {"  cm_car\t=\t자동차 이야기  \n", {{"cm_car", "자동차 이야기@1"}}},
      {"park=a = b # c", {{"park", "a = b # c@1"}}},
      {"# boards\n\npark = 클리앙/모두의공원\r\nkin-2 = Q&A\n# done\n",
       {{"park", "클리앙/모두의공원@3"}, {"kin-2", "Q&A@4"}}},
      // A byte-order mark at the start is no part of the first board.
      {"\xEF\xBB\xBFpark = 공원\n", {{"park", "공원@1"}}},
      // Boards are told apart by case, as the addresses tell them.
      {"Park = A\npark = B", {{"Park", "A@1"}, {"park", "B@2"}}},
      {std::string(64, 'b') + " = long", {{std::string(64, 'b'), "long@1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const settings::BoardCategories read = parse_board_categories(c.text, "boards.txt");
    EXPECT_EQ(read.file, "boards.txt");
    EXPECT_EQ(read_back(read), c.boards);
    EXPECT_EQ(read.empty(), c.boards.empty());
  }
  const settings::BoardCategories read = parse_board_categories("park = 공원\n", "f");
  ASSERT_NE(read.find("park"), nullptr);
  EXPECT_EQ(read.find("park")->name, "공원");
  EXPECT_EQ(read.find("cm_car"), nullptr);
  EXPECT_EQ(read.find("Park"), nullptr);
}

TEST(BoardCategories, EveryBadLineIsRefusedWithTheFileAndTheLine) {
  const std::string shape = " is not 'BOARD = CATEGORY NAME', a comment or a blank line";
  const std::string board =
      " is not a board's id as the article's address names it (letters, digits, '_' and '-', at "
      "most 64)";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"park 모두의공원", "settings: boards.txt: line 1: 'park 모두의공원'" + shape},
      {"# boards\n\npark\n", "settings: boards.txt: line 3: 'park'" + shape},
      {"park = 공원\n = 공원", "settings: boards.txt: line 2: no board before '='"},
      {"park =", "settings: boards.txt: line 1: no category name after 'park ='"},
      {"park =   \t", "settings: boards.txt: line 1: no category name after 'park ='"},
      {"pa rk = 공원", "settings: boards.txt: line 1: 'pa rk'" + board},
      {"공원 = park", "settings: boards.txt: line 1: '공원'" + board},
      {"service/board/park = 공원", "settings: boards.txt: line 1: 'service/board/park'" + board},
      {std::string(65, 'b') + " = long",
       "settings: boards.txt: line 1: '" + std::string(65, 'b') + "'" + board},
      {"park = a\tb",
       "settings: boards.txt: line 1: the category name 'a\\tb' holds a control character"},
      {"park = a\x1b[2Jb",
       "settings: boards.txt: line 1: the category name 'a\\x1B[2Jb' holds a control character"},
      {"park = 공원\ncm_car = 차\n\npark = 모두의공원\n",
       "settings: boards.txt: line 4: the board 'park' is given a second time (first on line 1)"},
      {"park = \xff\xfe\n",
       "settings: boards.txt: line 1: cannot be decoded as UTF-8; save the file as UTF-8"},
      {"park = 공원\r\ncm_car = \xed\xa0\x80\r\n",
       "settings: boards.txt: line 2: cannot be decoded as UTF-8; save the file as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of<settings::SettingsError>(
                  [&] { (void)parse_board_categories(c.text, "boards.txt"); }),
              c.error);
  }
}

TEST(BoardCategories, TheFileIsReadOrRefusedNamingIt) {
  TempDir dir;
  const std::string good = dir.write("boards.txt", "park = 모두의공원\n").string();
  const settings::BoardCategories read = read_board_categories(good);
  EXPECT_EQ(read.file, good);
  EXPECT_EQ(read_back(read), (std::map<std::string, std::string>{{"park", "모두의공원@1"}}));
  // A link to it is followed, as a path given on the command line is.
  std::filesystem::create_symlink(good, dir / "link.txt");
  EXPECT_EQ(read_back(read_board_categories((dir / "link.txt").string())), read_back(read));

  const std::string bad = dir.write("bad.txt", "park = 공원\nnonsense\n").string();
  const std::string missing = (dir / "missing.txt").string();
  const std::string folder = (dir / "folder").string();
  std::filesystem::create_directory(folder);
  const std::string big = dir.write("big.txt", std::string((1 << 20) + 1, '#')).string();
  struct Case {
    std::string file, error;
  } cases[] = {
      {bad, "settings: " + bad + ": line 2: 'nonsense'" +
                " is not 'BOARD = CATEGORY NAME', a comment or a blank line"},
      {missing, "settings: " + missing + ": cannot be read (No such file or directory)"},
      {folder, "settings: " + folder + ": cannot be read (it is not a regular file)"},
      {big, "settings: " + big + ": cannot be read (it holds more than 1 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(failure_of<settings::SettingsError>([&] { (void)read_board_categories(c.file); }),
              c.error);
  }
  if (::geteuid() != 0) {  // root reads any file
    const std::string locked = dir.write("locked.txt", "park = 공원\n").string();
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(failure_of<settings::SettingsError>([&] { (void)read_board_categories(locked); }),
              "settings: " + locked + ": cannot be read (Permission denied)");
  }
}

}  // namespace
}  // namespace ferry::testing
