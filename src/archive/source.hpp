#pragma once
// An archive folder as the pipeline's source: each article folder that `ferry archive` wrote
// gives back the article as it was read from the site (its address, title, time of posting,
// board and number, and its body before any media rewriting, original.html), and its media
// from the files beside it. Nothing is asked of the site or of a media host. What the archive
// holds came from the community site, so its articles are the site's: their bodies of the site's
// markup and their keys the site's (community/markup.hpp), their reading printed as the site's
// (community::print_reading, print_read).
//
// The archive is input, so it is checked: every file the record names must be a regular file
// in the article's folder (a plain name: no "/", no "..", never reached through a link), of the
// size the record gives; a medium's bytes must have the SHA-256 the record gives as they are
// copied out (check.hpp). Anything else fails that article with one line naming the file and
// the command that mends it (archiving the article again).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/disk.hpp"
#include "pipeline/source.hpp"
#include "platform/error.hpp"

namespace ferry::archive {

// The archive folder `dir`, opened: one that `ferry archive` made, which it marks with its
// manifest (catalogue.hpp; written as soon as it makes the folder, so an archive whose articles
// all failed is one too). Fails (kind local_file) with one line naming the folder when it does
// not exist, or holds no articles.json of ferry's: a typo, or the wrong folder.
Directory open_archive(const std::filesystem::path& dir);

class ArchiveSource : public pipeline::Source {
 public:
  // The archive folder `dir` (open_archive: a missing folder, or one that is no archive, fails
  // here).
  explicit ArchiveSource(std::filesystem::path dir);

  // Every article folder, oldest first by time of posting (then by folder). A folder whose
  // record cannot be read comes last, named by its path, and fails when it is read.
  std::vector<pipeline::ArticleId> list_articles() override;
  // An article folder's name ("park-18000001") or an article's original address; a name the
  // archive does not hold is a mistake on the command line (UsageError), found before anything
  // is published or recorded.
  pipeline::ArticleId identify(const std::string& given) override;
  // Reads and checks the folder's record and original body, printing the reading's transcript
  // as the site's reading does.
  pipeline::Article read(const pipeline::ArticleId& id) override;
  // Copies the saved file of the medium at `address` out of the article read last; a medium the
  // archive holds no file for (one it lists as missing) fails with status 404.
  void fetch_medium(const std::string& address, std::FILE* sink) override;

 private:
  struct Folder {
    std::string name;
    std::optional<ArticleEntry> entry;  // nothing when its record cannot be read
  };
  const std::vector<Folder>& folders();
  const Folder* find(const pipeline::ArticleId& id);
  // "the archive folder 'DIR' holds no article with the address or folder name 'GIVEN'".
  Error lacks(const std::string& given) const;

  std::filesystem::path dir_path_;
  Directory dir_;
  std::optional<std::vector<Folder>> folders_;  // read once, when first needed
  // The article read last.
  std::optional<Directory> article_dir_;
  ArticleEntry article_;
};

}  // namespace ferry::archive
