#pragma once
// Where things go in an archive folder, and how the pages name them: the folder of an article,
// the safe names of its media files, and the escapes of the markup written around them.
//
//   DIR/index.html, DIR/articles.json     every archived article (catalogue.hpp)
//   DIR/<board>-<number>/                 one article: index.html (or index.md), article.json
//                                         and its media files
//   DIR/.tmp-<board>-<number>/            an article being written, renamed into place whole

#include <string>
#include <string_view>

#include "pipeline/article.hpp"

namespace ferry::archive {

// The file names an article folder holds besides its media.
inline constexpr std::string_view kPageHtml = "index.html";
inline constexpr std::string_view kPageMarkdown = "index.md";
inline constexpr std::string_view kArticleRecord = "article.json";
// The body as it was read from the page, before the media were rewritten.
inline constexpr std::string_view kOriginalBody = "original.html";
// The prefix of an article folder that is being written.
inline constexpr std::string_view kTempPrefix = ".tmp-";

// The folder of `article`: its board and number, "park-18000001", when the board is letters,
// digits, "_" and "-" (at most 64) and the number digits (at most 20); otherwise "article-" and
// 16 hex digits of its address's SHA-256, so every folder name is safe.
std::string folder_for(const pipeline::ArticleId& article);

// A file name for a medium saved as `staged` (already a safe name, see media_scan.hpp) that is
// also harmless on a page and on any file system: bytes other than ASCII letters, digits, ".",
// "_" and "-" become "_", and a name that would start with "." or stand for one of the
// article's own files gets "media-" in front.
std::string media_file_name(std::string_view staged);

// `name` as a relative address: every byte but ASCII letters, digits and "-._~" percent-encoded,
// so that "a b#c.png" is "a%20b%23c.png".
std::string relative_href(std::string_view name);

}  // namespace ferry::archive
