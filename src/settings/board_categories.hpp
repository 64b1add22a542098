#pragma once
// The boards' categories of `ferry migrate --categories FILE`: which category each board's
// articles go to, a line each.
//
// - `BOARD = CATEGORY NAME`, split at the first `=`; blanks around both dropped. The board is
//   the community board's id as the article's address names it (`park`, `cm_car`: letters,
//   digits, `_` and `-`, at most 64); the name is any UTF-8 text, blanks and `=` included.
// - Lines whose first non-blank character is `#` are comments; blank lines go anywhere.
// - A board is given once.
//
// Every fault is a SettingsError naming the file (and the line), as info.conf's are.

#include <map>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace ferry::settings {

// The category one board's articles go to: its name (or the blog's label for it) as written.
struct BoardCategory {
  std::string name;
  int line = 0;  // the line of the file that names it
};

struct BoardCategories {
  std::string file;  // the file as it was named
  std::map<std::string, BoardCategory, std::less<>> boards;

  // The category `board` is mapped to; nothing when the file does not name the board.
  const BoardCategory* find(std::string_view board) const;
  bool empty() const { return boards.empty(); }
};

// Reads `text`, naming `file` in its errors: "FILE: line N: …".
BoardCategories parse_board_categories(std::string_view text, const std::string& file);

// Reads the file `file` (a path, as given on the command line). A file that cannot be read
// fails naming it and why: "FILE: cannot be read (No such file or directory)".
BoardCategories read_board_categories(const std::string& file);

}  // namespace ferry::settings
