#include "archive/layout.hpp"

#include <optional>
#include <vector>

#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace ferry::archive {
namespace {

struct BoardAndNumber {
  std::string board, number;
};

bool all_of(std::string_view text, bool (*ok)(char)) {
  for (char c : text) {
    if (!ok(c)) return false;
  }
  return true;
}

bool is_board_char(char c) { return text::is_ascii_alnum(c) || c == '_' || c == '-'; }
bool is_digit_char(char c) { return text::is_ascii_digit(c); }

std::optional<BoardAndNumber> read_address(const std::string& url) {
  std::string_view path = url;
  std::size_t scheme = path.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  path.remove_prefix(scheme + 3);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  path.remove_prefix(slash);
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string_view> segments;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    if (next > at) segments.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  for (std::size_t i = 0; i + 2 < segments.size(); ++i) {
    if (segments[i] != "board") continue;
    std::string_view board = segments[i + 1], number = segments[i + 2];
    if (board.empty() || board.size() > 64 || !all_of(board, is_board_char)) return std::nullopt;
    if (number.empty() || number.size() > 20 || !all_of(number, is_digit_char)) {
      return std::nullopt;
    }
    if (i + 3 != segments.size()) return std::nullopt;
    return BoardAndNumber{std::string(board), std::string(number)};
  }
  return std::nullopt;
}

bool is_reserved(std::string_view name) {
  return name == kPageHtml || name == kPageMarkdown || name == kArticleRecord;
}

}  // namespace

std::string folder_for(const std::string& article_url) {
  if (std::optional<BoardAndNumber> found = read_address(article_url)) {
    return found->board + "-" + found->number;
  }
  return "article-" + text::sha256_hex(article_url).substr(0, 16);
}

std::string board_of(const std::string& article_url) {
  std::optional<BoardAndNumber> found = read_address(article_url);
  return found ? found->board : std::string();
}

std::string media_file_name(std::string_view staged) {
  std::string name;
  name.reserve(staged.size() + 6);
  for (char c : staged)
    name += (text::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-') ? c : '_';
  if (name.empty() || name.front() == '.' || is_reserved(name)) name.insert(0, "media-");
  return name;
}

std::string relative_href(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (text::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += text::kLowerHexDigits[b >> 4];
      out += text::kLowerHexDigits[b & 0xF];
    }
  }
  return out;
}

}  // namespace ferry::archive
