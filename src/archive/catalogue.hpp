#pragma once
// What the archive holds: one record per article (its folder's article.json), and the two files
// at the top that are rebuilt from all of them: index.html (every article, newest first) and the
// manifest articles.json. Each article folder carries its own record, so the top files are whole
// again after any run, resumed or not: they are rebuilt from the folders on disk.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/disk.hpp"

namespace ferry::archive {

struct SavedMedium {
  std::string address;  // where it was fetched from
  std::string file;     // its name in the article folder
  std::string kind;     // "image", "video" or "video preview"
  std::uintmax_t size = 0;
  std::string sha256;
};

struct MissingMedium {
  std::string address;  // kept in the page as it was
  std::string cause;
};

// The record's format: 2 adds the board's number and the original body; records without one
// are format 1.
inline constexpr int kRecordFormat = 2;

// A file of the article folder as the record names it.
struct RecordedFile {
  std::string file;  // its name in the article folder
  std::uintmax_t size = 0;
  std::string sha256;
};

struct ArticleEntry {
  int format = kRecordFormat;
  std::string address;
  std::string title;
  long long posted = 0;  // seconds since the Unix epoch
  std::string time;      // RFC 3339 with +09:00
  std::string board;
  std::string number;
  std::string folder;
  std::string page;  // "index.html" or "index.md"
  std::vector<SavedMedium> media;
  std::vector<MissingMedium> missing;
  std::optional<RecordedFile> body;  // the body as it was read, before the media were rewritten
};

// The article.json of `entry`.
std::string article_record(const ArticleEntry& entry);
// The entry an article.json holds; nothing when it is not one of ours.
std::optional<ArticleEntry> read_article_record(const std::string& text);
// The same, strictly, for publishing from the archive: a record that cannot be read fails
// (kind local_file) with `where` (the file) and what is wrong, its line and column for JSON
// that does not parse.
ArticleEntry parse_article_record(const std::string& text, const std::string& where);

class Catalogue {
 public:
  // Reads the record of every article folder in `dir`; folders without a readable record are
  // left out.
  explicit Catalogue(const Directory& dir);

  // Adds (or replaces) `entry`, then rewrites index.html and articles.json in `dir`.
  void add(const Directory& dir, ArticleEntry entry);

  // The entries, newest first (then by folder).
  std::vector<const ArticleEntry*> newest_first() const;

  // Rewrites index.html and articles.json in `dir`.
  void write(const Directory& dir) const;

 private:
  std::map<std::string, ArticleEntry> entries_;  // by folder
};

// The name of the manifest, which marks a folder as an archive `ferry archive` made.
inline constexpr std::string_view kManifest = "articles.json";

// Whether `text` is a manifest ferry wrote: a JSON object whose "generator" is "ferry".
bool is_manifest(std::string_view text);

// The top index.html and articles.json for `entries` (newest first).
std::string index_page(const std::vector<const ArticleEntry*>& entries);
std::string manifest(const std::vector<const ArticleEntry*>& entries);

}  // namespace ferry::archive
