#include "archive/source.hpp"

#include <algorithm>
#include <utility>

#include "archive/layout.hpp"
#include "community/markup.hpp"
#include "community/source.hpp"
#include "pipeline/download.hpp"
#include "pipeline/media_scan.hpp"
#include "platform/error.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/text/sha256.hpp"

namespace ferry::archive {
namespace {

// An article.json is small; anything far larger is not ours. The original body is a page's
// body, which the site's replies cap below this.
constexpr std::size_t kMaxRecordBytes = 4 << 20;
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

Directory open_archive(const std::filesystem::path& dir) {
  std::optional<Directory> opened = Directory::open(dir, false);
  if (!opened) {
    throw Error(Kind::local_file, "the archive folder '" + dir.string() + "' does not exist");
  }
  return std::move(*opened);
}

Error bad_file(const Directory& folder, const std::string& name, const std::string& what) {
  return Error(Kind::local_file, "the archive's file '" + (folder.path() / name).string() + "' " +
                                     what + "; archive the article again");
}

// Checks that the record's file `name` is a plain name of a regular file in `folder`, of `size`
// bytes.
void check_file(const Directory& folder, const std::string& name, std::uintmax_t size) {
  if (!pipeline::is_safe_name(name)) {
    throw Error(Kind::local_file, "the record '" +
                                      (folder.path() / std::string(kArticleRecord)).string() +
                                      "' names the file '" + name +
                                      "', which is not a plain name inside the article's folder");
  }
  Directory::Entry entry = folder.entry(name);
  if (!entry.exists) throw bad_file(folder, name, "is missing");
  if (!entry.regular) throw bad_file(folder, name, "is not a regular file (a link or a folder)");
  if (entry.size != size) {
    throw bad_file(folder, name,
                   "holds " + std::to_string(entry.size) + " bytes, not the " +
                       std::to_string(size) + " its record gives");
  }
}

}  // namespace

ArchiveSource::ArchiveSource(std::filesystem::path dir)
    : dir_path_(std::move(dir)), dir_(open_archive(dir_path_)) {}

const std::vector<ArchiveSource::Folder>& ArchiveSource::folders() {
  if (folders_) return *folders_;
  std::vector<Folder> found;
  for (std::string& name : dir_.directories()) {
    std::optional<Directory> folder = dir_.subdirectory(name);
    std::string record(kArticleRecord);
    if (!folder || !folder->entry(record).exists) continue;  // no article folder of ours
    std::optional<std::string> text = folder->read(record, kMaxRecordBytes);
    std::optional<ArticleEntry> entry = text ? read_article_record(*text) : std::nullopt;
    found.push_back({std::move(name), std::move(entry)});
  }
  std::sort(found.begin(), found.end(), [](const Folder& a, const Folder& b) {
    if (a.entry.has_value() != b.entry.has_value()) return a.entry.has_value();
    if (a.entry && a.entry->posted != b.entry->posted) return a.entry->posted < b.entry->posted;
    return a.name < b.name;
  });
  folders_ = std::move(found);
  return *folders_;
}

namespace {

pipeline::ArticleId id_of(const std::filesystem::path& dir, const std::string& folder,
                          const std::optional<ArticleEntry>& entry) {
  if (!entry) return {(dir / folder).string(), {}, {}};
  return {entry->address, entry->board, entry->number,
          community::article_key(entry->board, entry->number)};
}

}  // namespace

std::vector<pipeline::ArticleId> ArchiveSource::list_articles() {
  std::vector<pipeline::ArticleId> ids;
  for (const Folder& folder : folders()) ids.push_back(id_of(dir_path_, folder.name, folder.entry));
  return ids;
}

pipeline::ArticleId ArchiveSource::identify(const std::string& given) {
  for (const Folder& folder : folders()) {
    if (folder.name == given || (folder.entry && folder.entry->address == given)) {
      return id_of(dir_path_, folder.name, folder.entry);
    }
  }
  return {given, {}, {}};
}

const ArchiveSource::Folder* ArchiveSource::find(const pipeline::ArticleId& id) {
  for (const Folder& folder : folders()) {
    if (folder.entry ? folder.entry->address == id.address
                     : (dir_path_ / folder.name).string() == id.address) {
      return &folder;
    }
  }
  return nullptr;
}

pipeline::Article ArchiveSource::read(const pipeline::ArticleId& id) {
  community::print_reading(id);
  article_dir_.reset();
  const Folder* folder = find(id);
  if (!folder) {
    throw Error(Kind::local_file, "the archive folder '" + dir_path_.string() +
                                      "' holds no article with the address or folder name '" +
                                      secrets::redact(id.address) + "'");
  }
  std::optional<Directory> opened = dir_.subdirectory(folder->name);
  if (!opened) throw bad_file(dir_, folder->name, "is not a folder");
  std::string record_name(kArticleRecord);
  std::string where = (opened->path() / record_name).string();
  std::optional<std::string> text = opened->read(record_name, kMaxRecordBytes);
  if (!text) {
    throw Error(Kind::local_file,
                where + ": missing, not a regular file, or larger than the 4 MiB a record takes");
  }
  ArticleEntry entry = parse_article_record(*text, where);
  if (entry.format > kRecordFormat) {
    throw Error(Kind::local_file, where + ": written by a newer ferry (format " +
                                      std::to_string(entry.format) + "); update ferry");
  }
  if (!entry.body) {
    throw Error(Kind::local_file,
                "the archive folder '" + opened->path().string() +
                    "' was written by an earlier ferry and holds no original body: remove the "
                    "folder and archive the article again to publish it from the archive");
  }
  check_file(*opened, entry.body->file, entry.body->size);
  for (const SavedMedium& medium : entry.media) check_file(*opened, medium.file, medium.size);

  std::optional<std::string> body = opened->read(entry.body->file, kMaxBodyBytes);
  if (!body || body->size() != entry.body->size || text::sha256_hex(*body) != entry.body->sha256) {
    throw bad_file(*opened, entry.body->file,
                   "is not the one its record gives (its SHA-256 differs)");
  }
  pipeline::Article article{
      {entry.address, entry.board, entry.number, community::article_key(entry.board, entry.number)},
      entry.title,
      std::move(*body),
      entry.posted,
      community::body_markup()};
  article_dir_ = std::move(opened);
  article_ = std::move(entry);
  community::print_read(article);
  return article;
}

void ArchiveSource::fetch_medium(const std::string& address, std::FILE* sink) {
  if (!article_dir_) throw std::logic_error("a medium was fetched before its article was read");
  auto same = [&](const SavedMedium& m) { return m.address == address; };
  auto medium = std::find_if(article_.media.begin(), article_.media.end(), same);
  if (medium == article_.media.end()) {
    throw pipeline::StatusError("the archive holds no saved file for " + secrets::redact(address) +
                                    " (it could not be fetched when the article was archived)",
                                404);
  }
  CopiedFile copied = article_dir_->copy_out(medium->file, sink);
  if (copied.size != medium->size || copied.sha256 != medium->sha256) {
    throw bad_file(*article_dir_, medium->file,
                   "is not the one its record gives (its SHA-256 differs)");
  }
}

}  // namespace ferry::archive
