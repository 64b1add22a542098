/*
 * Reads a folder written by `ferry archive` back as the pipeline's source. open_archive checks the
 * manifest. folders() then reads every article record once, sorts the result and caches it, and
 * list_articles, identify and find all work from that cached list. read checks one folder's record
 * and files and keeps that folder and its entry. fetch_medium relies on that kept state, so it
 * must come after a successful read and only serves that article's media.
 */
#include "archive/source.hpp"

#include <algorithm>
#include <utility>

#include "archive/check.hpp"
#include "archive/layout.hpp"
#include "community/markup.hpp"
#include "community/source.hpp"
#include "pipeline/download.hpp"
#include "platform/error.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/sys/files.hpp"

namespace ferry::archive {
namespace {

// An article.json is small; anything far larger is not ours.
constexpr std::size_t kMaxRecordBytes = 4 << 20;

}  // namespace

Directory open_archive(const std::filesystem::path& dir) {
  std::optional<Directory> opened = Directory::open(dir, false);
  if (!opened) {
    throw Error(Kind::local_file, "the archive folder '" + dir.string() + "' does not exist");
  }
  const std::string manifest(kManifest);
  const std::string what = "the folder '" + dir.string() + "' is not an archive ferry archive made";
  if (!opened->entry(manifest).exists) {
    throw Error(Kind::local_file, what + " (it holds no " + manifest + ")");
  }
  std::optional<std::string> text = opened->read(manifest, sys::kNoSizeCap);
  // A manifest that cannot be read and one that is not ferry's give the same message.
  if (!text || !is_manifest(*text)) {
    throw Error(Kind::local_file, what + " (its " + manifest + " is not ferry's manifest)");
  }
  return std::move(*opened);
}

ArchiveSource::ArchiveSource(std::filesystem::path dir)
    : dir_path_(std::move(dir)), dir_(open_archive(dir_path_)) {}

// Only subfolders holding an article record are listed. A record that cannot be read or parsed
// still lists its folder, with no entry.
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
  // Folders with an entry come first, by ascending time of posting, with equal times ordered by
  // name; folders without one come last, by name. For a(posted 200), b(posted 100) and c(no
  // record), the order is b, a, c. The posting times are compared only once both have entries,
  // because the first test settles mixed pairs.
  std::sort(found.begin(), found.end(), [](const Folder& a, const Folder& b) {
    if (a.entry.has_value() != b.entry.has_value()) return a.entry.has_value();
    if (a.entry && a.entry->posted != b.entry->posted) return a.entry->posted < b.entry->posted;
    return a.name < b.name;
  });
  // The cache is never refreshed, so folders added after the first call are not seen.
  folders_ = std::move(found);
  return *folders_;
}

namespace {

pipeline::ArticleId id_of(const std::filesystem::path& dir, const std::string& folder,
                          const std::optional<ArticleEntry>& entry) {
  // A folder without a record is identified by its full path, with no board or number; find
  // matches it by that same path.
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
  // The first match in sorted order wins, whether by folder name or by the record's address.
  for (const Folder& folder : folders()) {
    if (folder.name == given || (folder.entry && folder.entry->address == given)) {
      return id_of(dir_path_, folder.name, folder.entry);
    }
  }
  throw UsageError(lacks(given).what());
}

Error ArchiveSource::lacks(const std::string& given) const {
  return Error(Kind::usage, "the archive folder '" + dir_path_.string() +
                                "' holds no article with the address or folder name '" +
                                secrets::redact(given) + "'");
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
  // Cleared before any check, so a failed read leaves fetch_medium refusing instead of serving the
  // previous article's media.
  article_dir_.reset();
  const Folder* folder = find(id);
  if (!folder) throw lacks(id.address);
  // Empty when the record could not be read; it is passed to mend_advice as the address.
  const std::string known = folder->entry ? folder->entry->address : std::string();
  std::optional<Directory> opened = dir_.subdirectory(folder->name);
  if (!opened) {
    throw Error(Kind::local_file, "the archive's file '" + (dir_path_ / folder->name).string() +
                                      "' is not a folder" + mend_advice(dir_path_, known, ""));
  }
  ArticleEntry entry;
  try {
    // The check's error keeps its kind and gets the mending advice appended.
    entry = checked_record(*opened);
  } catch (const Error& e) {
    throw Error(e.kind(), e.what() + mend_advice(dir_path_, known, ""));
  }
  if (entry.format > kRecordFormat) {
    throw Error(Kind::local_file, (opened->path() / std::string(kArticleRecord)).string() +
                                      ": written by a newer ferry (format " +
                                      std::to_string(entry.format) + "); update ferry");
  }
  if (!entry.body) {
    throw Error(Kind::local_file,
                "the archive folder '" + opened->path().string() +
                    "' was written by an earlier ferry and holds no original body: to publish it "
                    "from the archive, remove the folder" +
                    mend_advice(dir_path_, entry.address, entry.page).replace(0, 1, " and"));
  }
  std::string body;
  try {
    body = check_files(*opened, entry, false);  // the media's digests as they are copied out
  } catch (const Error& e) {
    throw Error(e.kind(), e.what() + mend_advice(dir_path_, entry.address, entry.page));
  }
  pipeline::Article article{
      {entry.address, entry.board, entry.number, community::article_key(entry.board, entry.number)},
      entry.title,
      std::move(body),
      entry.posted,
      community::body_markup()};
  // The folder and entry are kept only after every check has passed.
  article_dir_ = std::move(opened);
  article_ = std::move(entry);
  community::print_read(article);
  return article;
}

void ArchiveSource::fetch_medium(const std::string& address, std::FILE* sink) {
  // Only a read that succeeded sets article_dir_.
  if (!article_dir_) throw std::logic_error("a medium was fetched before its article was read");
  auto same = [&](const SavedMedium& m) { return m.address == address; };
  // The first medium whose address matches exactly is used.
  auto medium = std::find_if(article_.media.begin(), article_.media.end(), same);
  if (medium == article_.media.end()) {
    throw pipeline::StatusError("the archive holds no saved file for " + secrets::redact(address) +
                                    " (it could not be fetched when the article was archived)",
                                404);
  }
  CopiedFile copied = article_dir_->copy_out(medium->file, sink);
  // The size and digest are those copy_out reports for the bytes it copied; either one differing
  // fails with the mending advice.
  if (copied.size != medium->size || copied.sha256 != medium->sha256) {
    throw Error(Kind::local_file, "the archive's file '" +
                                      (article_dir_->path() / medium->file).string() +
                                      "' is not the one its record gives (its SHA-256 differs)" +
                                      mend_advice(dir_path_, article_.address, article_.page));
  }
}

}  // namespace ferry::archive
