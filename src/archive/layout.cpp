/*
 * Derives the names used inside an archive folder: a folder name from the article's board and
 * number or from a hash of its address, a media file name limited to a few characters, and a
 * percent-encoded link to that file.
 */
#include "archive/layout.hpp"

#include <optional>
#include <vector>

#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace ferry::archive {
namespace {

bool is_board_char(char c) { return text::is_ascii_alnum(c) || c == '_' || c == '-'; }

bool all_of(std::string_view part, std::size_t most, bool (*ok)(char)) {
  // An empty part or one longer than `most` fails, so a 21-digit number falls back to the hashed
  // folder name.
  if (part.empty() || part.size() > most) return false;
  for (char c : part) {
    if (!ok(c)) return false;
  }
  return true;
}

bool is_reserved(std::string_view name) {
  return name == kPageHtml || name == kPageMarkdown || name == kArticleRecord ||
         name == kOriginalBody;
}

}  // namespace

std::string folder_for(const pipeline::ArticleId& article) {
  if (all_of(article.board, 64, is_board_char) &&
      all_of(article.number, 20, text::is_ascii_digit)) {
    return article.board + "-" + article.number;
  }
  // For a board such as 'a b', the name is 'article-' and the first 16 hex digits of the address's
  // SHA-256, 24 characters in all.
  return "article-" + text::sha256_hex(article.address).substr(0, 16);
}

std::string media_file_name(std::string_view staged) {
  std::string name;
  // Six more bytes leave room for the 'media-' prefix.
  name.reserve(staged.size() + 6);
  for (char c : staged)
    name += (text::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-') ? c : '_';
  // '.hidden' becomes 'media-.hidden' and 'index.html' becomes 'media-index.html', so a medium
  // does not take the name of the page, the record or the original body.
  if (name.empty() || name.front() == '.' || is_reserved(name)) name.insert(0, "media-");
  return name;
}

std::string relative_href(std::string_view name) { return text::percent_encode(name); }

}  // namespace ferry::archive
