#pragma once
// The archive as the pipeline's destination: each article becomes a folder of its own in the
// archive folder, with its page (HTML or Markdown), its record and its media files; the folder
// is written under a temporary name and renamed into place when it is complete, so an article is
// either there whole or not at all. After each article the top index.html and articles.json are
// rebuilt (catalogue.hpp).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/disk.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/destination.hpp"

namespace ferry::archive {

enum class Format { html, markdown };

class ArchiveDestination : public pipeline::Destination {
 public:
  // Nothing is touched until the first article begins: a dry run writes nothing.
  ArchiveDestination(std::filesystem::path dir, Format format);
  // Removes the temporary folder of an article that did not end.
  ~ArchiveDestination() override;

  void begin_article(const std::string& article_url,
                     const community::ArticleRecord& article) override;
  bool wants_video_files() const override { return true; }
  std::optional<std::string> store_medium(const std::filesystem::path& file,
                                          pipeline::MediumKind kind,
                                          const std::string& address) override;
  void medium_kept(const std::string& address, const std::string& cause) override;
  std::string publishing_line() const override;
  // The body as it is: the page is rewritten in its tree when published.
  std::string place_media(std::string_view body,
                          std::vector<pipeline::StoredMedium> media) override;
  // Writes the page and the record, renames the folder into place and rebuilds the top files.
  // Published, with the folder as the address ("park-18000001/").
  pipeline::Publication publish(const community::ArticleRecord& article,
                                const std::string& body) override;

 private:
  void abandon() noexcept;

  std::filesystem::path dir_path_;
  Format format_;
  std::optional<Directory> dir_;
  std::unique_ptr<Catalogue> catalogue_;
  // The article in hand.
  std::string url_;
  std::string folder_;
  std::optional<Directory> temp_;
  std::vector<SavedMedium> saved_;
  std::set<std::string> names_;
  std::map<std::string, std::string> kept_;  // address -> cause
};

// Whether the article at `article_url` is in the archive at `dir`: its folder is there.
bool is_archived(const std::filesystem::path& dir, const std::string& article_url);

// The archive's ledger for a batch: an article is done when its folder is there; nothing is
// recorded, the folder being the record.
class ArchiveLedger : public pipeline::Ledger {
 public:
  explicit ArchiveLedger(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<pipeline::JournalState> state(const std::string& address) const override;
  void record(const std::string&, pipeline::JournalState, const std::string&) override {}

 private:
  std::filesystem::path dir_;
};

}  // namespace ferry::archive
