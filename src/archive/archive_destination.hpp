#pragma once
// The archive as the pipeline's destination: each article becomes a folder of its own in the
// archive folder, with its page (HTML or Markdown), its record and its media files; the folder
// is written under a temporary name and renamed into place when it is complete, so an article is
// either there whole or not at all. After each article the top index.html and articles.json are
// rebuilt (catalogue.hpp).

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/disk.hpp"
#include "pipeline/destination.hpp"
#include "pipeline/ledger.hpp"

namespace ferry::archive {

enum class Format { html, markdown };

class ArchiveDestination : public pipeline::Destination {
 public:
  // Nothing is touched until the first article begins: a dry run writes nothing. The first
  // article makes the folder, with its manifest when it has none, so that it is an archive
  // (source.hpp) whatever becomes of that article.
  ArchiveDestination(std::filesystem::path dir, Format format);
  // Removes the temporary folder of an article that did not end.
  ~ArchiveDestination() override;

  // Stores the video files too, keeps any medium that cannot be fetched, never refuses.
  const pipeline::Traits& traits() const override { return traits_; }
  // Korean time in RFC 3339.
  std::string time_shown(const pipeline::Article& article) const override;
  void begin_article(const pipeline::Article& article) override;
  std::optional<std::string> store_medium(const pipeline::StagedMedium& medium) override;
  // Writes the page (the body's root, as the article's markup names it, with the saved media's
  // addresses turned into the files') and the record, renames the folder into place (swapping it
  // with a folder of that name that failed its check, which then goes) and rebuilds the top
  // files. Published, with the folder as the address ("park-18000001/"), and a note when it
  // took a damaged folder's place.
  pipeline::Publication publish(const pipeline::Article& article, const pipeline::MediaPlan& plan,
                                const pipeline::PlacedMedia& media) override;

 private:
  void abandon() noexcept;
  // Renames the complete temporary folder into place, swapping it for a folder of that name
  // that is there; the publication's note then says so.
  std::string put_in_place();

  std::filesystem::path dir_path_;
  Format format_;
  pipeline::Traits traits_;
  std::optional<Directory> dir_;
  std::unique_ptr<Catalogue> catalogue_;
  // The article in hand.
  std::string folder_;
  std::optional<Directory> temp_;
  std::vector<SavedMedium> saved_;
  std::set<std::string> names_;
};

// The archive's ledger for a batch: an article is done when its folder is there and passes its
// check (check.hpp: every file as its record gives, digests included); nothing is recorded, the
// folder being the record. A folder that fails is said so (a warning naming the file) and its
// article taken again: the destination swaps the complete new folder in, and when the article
// fails instead, a warning says that the old folder is kept as it was.
class ArchiveLedger : public pipeline::Ledger {
 public:
  explicit ArchiveLedger(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<pipeline::LedgerState> state(const pipeline::ArticleId& article) const override;
  void record(const pipeline::ArticleId& article, pipeline::LedgerState state,
              const std::string& detail) override;

 private:
  std::filesystem::path dir_;
  mutable std::set<std::string> damaged_;  // the addresses whose folders failed their check
};

}  // namespace ferry::archive
