/*
 * Turns a categories file into a map from board id to category name, remembering the line each
 * entry came from. read_board_categories reads the file, following links, accepting only a regular
 * file and capping it at 1 MiB, then hands the bytes to parse_board_categories. That function
 * drops a leading byte-order mark, cuts the text into lines, checks each one for UTF-8 and passes
 * it, trimmed, to take_line. take_line skips blanks and comments, then validates the line and
 * inserts it. Any fault throws a SettingsError naming the file and the line, so parsing stops at
 * the first bad line.
 */
#include "settings/board_categories.hpp"

#include <fcntl.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/sys/files.hpp"
#include "platform/text/one_line.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::settings {
namespace {

// A board's id is at most this long, as the article's address names it.
constexpr std::size_t kMaxBoardLength = 64;
// A categories file is a few lines; anything past this is not one.
constexpr std::size_t kMaxFileSize = 1 << 20;

[[noreturn]] void fail_at(const std::string& file, int line, const std::string& what) {
  throw SettingsError(file + ": line " + std::to_string(line) + ": " + what);
}

std::string quoted(std::string_view text) { return "'" + text::one_line(text) + "'"; }

// Only ASCII letters, digits, '_' and '-' pass, on 1 to 64 bytes: "cm_car" passes, while "cm.car"
// fails at the '.' and an empty id fails at once.
bool is_board(std::string_view board) {
  if (board.empty() || board.size() > kMaxBoardLength) return false;
  for (char c : board) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Takes line `number` of `file`, its blanks and line end already dropped.
void take_line(BoardCategories& categories, std::string_view line, int number) {
  const std::string& file = categories.file;
  if (line.empty() || line.front() == '#') return;
  // The split is at the first '=' only, so "park = a = b" gives board "park" and name "a = b".
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    fail_at(file, number,
            quoted(line) + " is not 'BOARD = CATEGORY NAME', a comment or a blank line");
  }
  const std::string_view board = text::trim_ascii_blanks(line.substr(0, equals));
  const std::string_view name = text::trim_ascii_blanks(line.substr(equals + 1));
  if (board.empty()) fail_at(file, number, "no board before '='");
  if (!is_board(board)) {
    fail_at(file, number,
            quoted(board) +
                " is not a board's id as the article's address names it (letters, digits, "
                "'_' and '-', at most 64)");
  }
  if (name.empty()) fail_at(file, number, "no category name after '" + std::string(board) + " ='");
  if (has_control_character(name)) {
    fail_at(file, number, "the category name " + quoted(name) + " holds a control character");
  }
  // try_emplace keeps the first entry when a board repeats, which lets the error quote the line
  // that first named it.
  auto [it, added] =
      categories.boards.try_emplace(std::string(board), BoardCategory{std::string(name), number});
  if (!added) {
    fail_at(file, number,
            "the board '" + std::string(board) + "' is given a second time (first on line " +
                std::to_string(it->second.line) + ")");
  }
}

}  // namespace

const BoardCategory* BoardCategories::find(std::string_view board) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  // The pointer stays valid only while this object and its map are unchanged.
  auto it = boards.find(board);
  return it == boards.end() ? nullptr : &it->second;
}

BoardCategories parse_board_categories(std::string_view text, const std::string& file) {
  BoardCategories categories;
  categories.file = file;
  // The mark is dropped only at the very start of the text, not on later lines.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  int number = 0;
  // A final line feed ends the loop without an extra empty line, so "park=A\n" counts one line,
  // not two.
  while (!text.empty()) {
    ++number;
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    // A CR before the feed is dropped, so CR LF files parse like LF ones.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The check runs on the untrimmed line, so a bad byte among blanks is caught too.
    if (text::valid_utf8_prefix(line) != line.size()) {
      fail_at(file, number, "cannot be decoded as UTF-8; save the file as UTF-8");
    }
    take_line(categories, text::trim_ascii_blanks(line), number);
  }
  return categories;
}

BoardCategories read_board_categories(const std::string& file) {
  sys::ReadAll read = sys::read_file(
      AT_FDCWD, file, {.links = sys::Links::follow, .regular_only = true, .cap = kMaxFileSize});
  if (read.fault) {
    std::string why;
    switch (read.fault.step) {
      case sys::FileStep::not_regular:
        why = "it is not a regular file";
        break;
      case sys::FileStep::too_large:
        why = "it holds more than 1 MiB";
        break;
      default:
        // Any other step reports the system's text for the saved error number.
        why = std::strerror(read.fault.error);
        break;
    }
    throw SettingsError(file + ": cannot be read (" + why + ")");
  }
  return parse_board_categories(read.bytes, file);
}

}  // namespace ferry::settings
