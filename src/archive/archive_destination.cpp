/*
 * Implements the archive destination and its ledger. Per article, the pipeline must call
 * begin_article, then store_medium for each fetched medium, then publish; the last two throw
 * logic_error when no article has begun. begin_article opens the archive directory and its
 * catalogue once and creates a private temporary folder, which store_medium fills with uniquely
 * named media. publish writes the page, the original body and the record, syncs them and moves the
 * folder into place before adding the entry to the catalogue. ArchiveLedger calls an article done
 * when its folder passes the check, and remembers failed folders to warn in record.
 */
#include "archive/archive_destination.hpp"

#include <stdexcept>
#include <utility>

#include "archive/body.hpp"
#include "archive/check.hpp"
#include "archive/layout.hpp"
#include "archive/markdown.hpp"
#include "platform/console/console.hpp"
#include "platform/error.hpp"
#include "platform/html/html.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/sha256.hpp"

namespace ferry::archive {
namespace {

// This is the medium's kind label in the record. "medium" covers a value that no case names.
const char* kind_name(pipeline::MediumKind kind) {
  switch (kind) {
    case pipeline::MediumKind::image:
      return "image";
    case pipeline::MediumKind::video:
      return "video";
    case pipeline::MediumKind::video_preview:
      return "video preview";
  }
  return "medium";
}

// "name.png" again, or "name-2.png", "name-3.png"… when the folder already holds the name.
std::string unique_name(const std::string& name, const std::set<std::string>& taken) {
  // A free name is returned as it is.
  if (taken.count(name) == 0) return name;
  std::size_t dot = name.rfind('.');
  // A name with no dot, or with only a leading dot, gets its number at the end: ".env" becomes
  // ".env-2". Otherwise the number goes before the last dot, so "a.tar.gz" becomes "a.tar-2.gz".
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  // Counting starts at 2 and tries each number: with "photo.png" and "photo-2.png" taken, the
  // result is "photo-3.png". The set is finite, so the loop ends.
  for (int n = 2;; ++n) {
    std::string candidate = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
    if (taken.count(candidate) == 0) return candidate;
  }
}

std::string missing_list(const std::vector<MissingMedium>& missing) {
  // With nothing missing the page gets no section at all.
  if (missing.empty()) return {};
  std::string out =
      "<section class=\"missing\"><h2>Not saved</h2><p>These media could not be fetched and "
      "still point at their original address:</p><ul>\n";
  for (const MissingMedium& m : missing) {
    out += "<li><a href=\"" + html::escape(m.address) + "\">" + html::escape(m.address) + "</a> (" +
           html::escape(m.cause) + ")</li>\n";
  }
  return out + "</ul></section>\n";
}

// The page lives inside the article's folder, so "../index.html" reaches the top index.
std::string html_page(const ArticleEntry& e, const std::string& time_shown,
                      const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html::escape(e.title) +
         "</title>\n<style>\n"
         "body{font-family:sans-serif;max-width:50em;margin:2em auto;padding:0 1em;"
         "line-height:1.6}\nimg,video{max-width:100%;height:auto}\n"
         "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .5em}\n"
         ".meta{color:#555}\n</style>\n</head>\n<body>\n<header>\n<h1>" +
         html::escape(e.title) + "</h1>\n<p class=\"meta\"><time datetime=\"" +
         html::escape(e.time) + "\">" + html::escape(time_shown) + "</time> · " +
         html::escape(e.board) + " · <a href=\"" + html::escape(e.address) +
         "\">original</a> · <a href=\"../index.html\">archive</a></p>\n</header>\n<main>\n" + body +
         "\n</main>\n" + missing_list(e.missing) + "</body>\n</html>\n";
}

std::string markdown_page(const ArticleEntry& e, const std::string& body) {
  // The front matter quotes the title, address and board with yaml_quoted. The date is the RFC
  // 3339 text as it is.
  std::string out = "---\ntitle: " + yaml_quoted(e.title) + "\ndate: " + e.time +
                    "\nsource: " + yaml_quoted(e.address) + "\nboard: " + yaml_quoted(e.board) +
                    "\n---\n\n" + body;
  if (!e.missing.empty()) {
    out += "\n<!-- not saved: these media could not be fetched and keep their address -->\n";
    for (const MissingMedium& m : e.missing) {
      out += "<!-- " + html::escape(m.address) + " (" + html::escape(m.cause) + ") -->\n";
    }
  }
  return out;
}

}  // namespace

ArchiveDestination::ArchiveDestination(std::filesystem::path dir, Format format)
    : dir_path_(std::move(dir)), format_(format) {
  // These traits tell the pipeline to hand over video files too, to keep unfetchable media as
  // missing entries, and that an article is never refused or left pending.
  traits_.stores_video_files = true;
  traits_.keeps_unfetchable_media = true;
  traits_.can_refuse = false;
  traits_.can_leave_pending = false;
  pipeline::Words& words = traits_.words;
  words.done = "archived";
  words.already = "skipped: already archived";
  words.would = "would archive";
  words.would_be = "would be archived";
  words.dry_run = "dry run, nothing written: ";
  words.check = "check the archive";
}

std::string ArchiveDestination::time_shown(const pipeline::Article& article) const {
  return sys::seoul_rfc3339(article.posted);
}

ArchiveDestination::~ArchiveDestination() { abandon(); }

void ArchiveDestination::abandon() noexcept {
  // There is nothing to remove before a directory is open and a temporary folder exists. The
  // handle is dropped before its tree is removed. Errors are swallowed because the destructor
  // calls this.
  if (!temp_ || !dir_) return;
  temp_.reset();
  try {
    dir_->remove_tree(std::string(kTempPrefix) + folder_);
  } catch (...) {
    // left for the next run, which removes it before it writes the article again
  }
}

void ArchiveDestination::begin_article(const pipeline::Article& article) {
  // This clears the temporary folder of a previous article that never reached publish.
  abandon();
  if (!dir_) {
    // The archive directory and catalogue are opened once, on the first article, so a run with no
    // articles writes nothing.
    dir_ = Directory::open(dir_path_, true);
    catalogue_ = std::make_unique<Catalogue>(*dir_);
    // The manifest marks the folder as an archive from the start, whatever becomes of its
    // first article.
    if (!dir_->entry(std::string(kManifest)).exists) catalogue_->write(*dir_);
  }
  // Per-article state starts over: the folder name, the saved media and the names taken in the
  // folder.
  folder_ = folder_for(article.id);
  saved_.clear();
  names_.clear();
  std::string temp = std::string(kTempPrefix) + folder_;
  dir_->remove_tree(temp);  // what a run that was cut off left
  temp_ = dir_->make_private(temp);
}

std::optional<std::string> ArchiveDestination::store_medium(const pipeline::StagedMedium& medium) {
  if (!temp_) throw std::logic_error("a medium was stored before its article began");
  // A linear scan by address; the second reference to a medium gets the file already stored.
  for (const SavedMedium& m : saved_) {
    if (m.address == medium.address) return m.file;  // the same medium twice in one body
  }
  // Names are made unique within this article's folder only, since each article has a folder of
  // its own.
  std::string name = unique_name(media_file_name(medium.file.filename().string()), names_);
  CopiedFile copied = temp_->link_in(medium.file, name);
  names_.insert(name);
  // The size and digest come from the file as it is in the folder; the check later compares
  // against these.
  saved_.push_back({medium.address, name, kind_name(medium.kind), copied.size, copied.sha256});
  return name;
}

pipeline::Publication ArchiveDestination::publish(const pipeline::Article& article,
                                                  const pipeline::MediaPlan& plan,
                                                  const pipeline::PlacedMedia& media) {
  // Without begin_article there is no folder to write into.
  if (!temp_) throw std::logic_error("an article was published before it began");
  console::line("Writing the article into " + dir_path_.string());

  ArticleEntry entry;
  entry.address = article.id.address;
  entry.title = article.title;
  entry.posted = article.posted;
  entry.time = sys::seoul_rfc3339(article.posted);
  entry.board = article.id.board;
  entry.number = article.id.number;
  // The original body is recorded with its size and digest so that the check can verify it too.
  entry.body =
      RecordedFile{std::string(kOriginalBody), article.body.size(), text::sha256_hex(article.body)};
  entry.folder = folder_;
  entry.page = std::string(format_ == Format::html ? kPageHtml : kPageMarkdown);
  entry.media = saved_;
  // What the stage tried and could not fetch: nothing else is missing.
  for (const pipeline::KeptMedium& kept : media.kept) {
    // A kept medium without a cause is described by its HTTP status, such as "status 404".
    entry.missing.push_back(
        {kept.planned, kept.cause.empty() ? "status " + std::to_string(kept.status) : kept.cause});
  }

  html::Document document = html::Document::parse(article.body);
  // publish requires article.markup to be set; it is dereferenced here.
  const pipeline::BodyMarkup& markup = *article.markup;
  html::Element root = pipeline::body_root(document, markup);
  SavedFiles files;
  // local_media wants the saved media as address to file name.
  for (const SavedMedium& m : saved_) files.emplace(m.address, m.file);
  html::Rewrite rewrite = local_media(files, pipeline::video_previews(plan), markup.preview());
  // For "2019-07-14T09:30:00+09:00" this gives "2019-07-14 09:30:00" followed by the Seoul offset
  // text.
  std::string time_shown = entry.time.substr(0, 10) + " " + entry.time.substr(11, 8) + " " +
                           sys::utc_offset_text(sys::kSeoulOffsetSeconds);
  std::string page = format_ == Format::html
                         ? html_page(entry, time_shown, root.outer_html(rewrite))
                         : markdown_page(entry, to_markdown(root, rewrite, markup.video_element()));

  // All three files are written and synced before the handle is dropped. The folder is therefore
  // complete on disk before it is renamed into place.
  temp_->write_new(entry.page, page);
  temp_->write_new(std::string(kOriginalBody), article.body);
  temp_->write_new(std::string(kArticleRecord), article_record(entry));
  temp_->sync();
  // Dropping temp_ also means a later abandon no longer removes this folder.
  temp_.reset();
  const std::string note = put_in_place();
  // The entry enters the catalogue only after the folder is in place, so the index never lists a
  // folder that is not there. add rewrites both top files.
  catalogue_->add(*dir_, std::move(entry));
  // The publication's address is the folder with a trailing slash.
  return {pipeline::PublishState::published, 0, folder_ + "/", "", note};
}

std::string ArchiveDestination::put_in_place() {
  const std::string temp = std::string(kTempPrefix) + folder_;
  std::string note;
  if (dir_->has_directory(folder_)) {
    // A folder that failed its check (the ledger took the article again): the complete new
    // one takes its place in one step, and the old one, now under the temporary name, goes.
    dir_->exchange(temp, folder_);
    // The swap is made durable before the old tree is removed. If the run stops between them, the
    // old folder stays under the temporary name, and begin_article removes it when that article
    // comes again.
    dir_->sync();
    dir_->remove_tree(temp);
    note = "in place of the folder that failed its check";
  } else {
    // With no folder of that name, a plain rename moves the complete folder in.
    dir_->rename_into(temp, *dir_, folder_);
  }
  // The rename itself is synced so it survives a crash.
  dir_->sync();
  return note;
}

std::optional<pipeline::LedgerState> ArchiveLedger::state(
    const pipeline::ArticleId& article) const {
  // Without an archive directory, or without this article's folder, the article is not done.
  std::optional<Directory> dir = Directory::open(dir_, false);
  const std::string name = folder_for(article);
  if (!dir || !dir->has_directory(name)) return std::nullopt;
  const std::filesystem::path where = dir_ / name;
  try {
    std::optional<Directory> folder = dir->subdirectory(name);
    if (!folder) return std::nullopt;  // gone meanwhile
    const ArticleEntry entry = checked_record(*folder);
    // What a newer ferry wrote is left as it is.
    if (entry.format <= kRecordFormat) (void)check_files(*folder, entry, true);
  } catch (const Error& e) {
    // damaged_ is mutable because state is const; record later reads it.
    damaged_.insert(article.address);
    console::warning(std::string(e.what()) + ": the article is archived again; its folder '" +
                     where.string() + "' stays as it is until the new one is complete");
    return std::nullopt;
  }
  return pipeline::LedgerState::done;
}

void ArchiveLedger::record(const pipeline::ArticleId& article, pipeline::LedgerState state,
                           const std::string& /*detail*/) {
  // Only the failure of an article whose folder was found damaged says anything; every other call
  // does nothing, the folder being the record.
  if (state != pipeline::LedgerState::failed || damaged_.count(article.address) == 0) return;
  console::warning("the archived folder '" + (dir_ / folder_for(article)).string() +
                   "' is kept as it was: its article could not be archived again");
}

}  // namespace ferry::archive
