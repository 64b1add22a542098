/*
 * Checks an article folder against its article.json before it is reused or published.
 * checked_record reads the record with a size cap and parses it strictly. check_files then checks
 * the files it names, and mend_advice builds the hint that follows a failure's message. Each check
 * throws an Error of kind local_file naming the file at fault, so the first mismatch ends the
 * check. check_files stats every named file before reading any, then reads and hashes the body,
 * and hashes media only when asked, since that reads every medium in full.
 */
#include "archive/check.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

#include "archive/layout.hpp"
#include "pipeline/media_scan.hpp"
#include "platform/error.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace ferry::archive {
namespace {

// An article.json is small; anything far larger is not ours. The original body is a page's
// body, which the site's replies cap below this.
constexpr std::size_t kMaxRecordBytes = 4 << 20;
// 64 MiB; a body larger than this fails to read and is then reported as changed.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

Error bad_file(const Directory& folder, const std::string& name, const std::string& what) {
  return Error(Kind::local_file,
               "the archive's file '" + (folder.path() / name).string() + "' " + what);
}

Error changed(const Directory& folder, const std::string& name) {
  return bad_file(folder, name, "is not the one its record gives (its SHA-256 differs)");
}

// Checks that the record's file `name` is a plain name of a regular file in `folder`, of `size`
// bytes.
void check_file(const Directory& folder, const std::string& name, std::uintmax_t size) {
  // The name comes from the record, so it is checked before it is used as a path inside the
  // folder; the error names the record rather than the file.
  if (!pipeline::is_safe_name(name)) {
    throw Error(Kind::local_file, "the record '" +
                                      (folder.path() / std::string(kArticleRecord)).string() +
                                      "' names the file '" + name +
                                      "', which is not a plain name inside the article's folder");
  }
  // entry does not follow links, so a link standing at the name is reported as not a regular file.
  Directory::Entry entry = folder.entry(name);
  if (!entry.exists) throw bad_file(folder, name, "is missing");
  if (!entry.regular) throw bad_file(folder, name, "is not a regular file (a link or a folder)");
  if (entry.size != size) {
    throw bad_file(folder, name,
                   "holds " + std::to_string(entry.size) + " bytes, not the " +
                       std::to_string(size) + " its record gives");
  }
}

// `text` as one word of a shell's command line: as it is when it holds nothing a shell reads
// otherwise, else in single quotes.
std::string shell_word(const std::string& text) {
  // An empty word is never plain, so it comes out as two quotes and still counts as one argument.
  bool plain = !text.empty();
  for (char c : text) {
    if (!text::is_ascii_alnum(c) &&
        std::string_view("/._-+,:=@%~").find(c) == std::string_view::npos) {
      plain = false;
    }
  }
  // A leading '~' is quoted too, because a shell would expand it into a home folder.
  if (plain && text.front() != '~') return text;
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the quote, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

ArticleEntry checked_record(const Directory& folder) {
  const std::string record_name(kArticleRecord);
  const std::string where = (folder.path() / record_name).string();
  std::optional<std::string> text = folder.read(record_name, kMaxRecordBytes);
  if (!text) {
    throw Error(Kind::local_file,
                where + ": missing, not a regular file, or larger than the 4 MiB a record takes");
  }
  return parse_article_record(*text, where);
}

std::string check_files(const Directory& folder, const ArticleEntry& entry, bool hash_media) {
  std::string body;
  // The types and sizes of all named files are checked first, by stat alone, so a missing or
  // resized file fails before any content is read.
  if (entry.body) check_file(folder, entry.body->file, entry.body->size);
  for (const SavedMedium& medium : entry.media) check_file(folder, medium.file, medium.size);
  if (entry.body) {
    std::optional<std::string> read = folder.read(entry.body->file, kMaxBodyBytes);
    // The size is compared again on the bytes actually read, since the file may differ from what
    // check_file saw a moment before.
    if (!read || read->size() != entry.body->size ||
        text::sha256_hex(*read) != entry.body->sha256) {
      throw changed(folder, entry.body->file);
    }
    body = std::move(*read);
  }
  // Hashing reads each medium in full through digest, which opens it without following links and
  // fails when it is not a regular file.
  if (hash_media) {
    for (const SavedMedium& medium : entry.media) {
      const CopiedFile held = folder.digest(medium.file);
      if (held.size != medium.size || held.sha256 != medium.sha256) {
        throw changed(folder, medium.file);
      }
    }
  }
  return body;
}

std::string mend_advice(const std::filesystem::path& archive, const std::string& address,
                        const std::string& page) {
  std::string command = "ferry archive --out " + shell_word(archive.string());
  if (page == kPageMarkdown) command += " --format markdown";
  // Without an address the advice asks for the article's address instead of naming it.
  if (address.empty()) return "; archive it again with " + command + " and the article's address";
  return "; archive it again with " + command + " " + shell_word(address);
}

}  // namespace ferry::archive
