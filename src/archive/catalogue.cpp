/*
 * Writes archive entries as JSON records and the top manifest, reads them back, and renders the
 * top index.html. A Catalogue holds the entries it could read, keyed by folder name, loaded from
 * each subfolder's article.json when it is built. add replaces an entry and rewrites both top
 * files, and both are always built from the entries sorted newest first. read_article_record gives
 * nullopt on any JSON error, while parse_article_record throws an Error that names `where`.
 * is_manifest looks only at the top object's generator member.
 */
#include "archive/catalogue.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "archive/layout.hpp"
#include "platform/error.hpp"
#include "platform/html/html.hpp"
#include "platform/json/json.hpp"

namespace ferry::archive {
namespace {

using nlohmann::json;

// An article.json is small; anything far larger is not ours.
constexpr std::size_t kMaxRecordBytes = 4 << 20;

json to_json(const ArticleEntry& e) {
  json media = json::array();
  for (const SavedMedium& m : e.media) {
    media.push_back({{"address", m.address},
                     {"file", m.file},
                     {"kind", m.kind},
                     {"size", m.size},
                     {"sha256", m.sha256}});
  }
  json missing = json::array();
  for (const MissingMedium& m : e.missing) {
    missing.push_back({{"address", m.address}, {"cause", m.cause}});
  }
  json record = {{"address", e.address}, {"title", e.title}, {"time", e.time},
                 {"posted", e.posted},   {"board", e.board}, {"folder", e.folder},
                 {"page", e.page},       {"media", media},   {"missing", missing}};
  // Format and number are written only from format 2 up, so a format-1 record keeps its shape.
  // from_json reads an absent format as 1.
  if (e.format >= 2) {
    record["format"] = e.format;
    record["number"] = e.number;
  }
  // The body entry is optional and is written only when it is set.
  if (e.body) {
    record["body"] = {{"file", e.body->file}, {"size", e.body->size}, {"sha256", e.body->sha256}};
  }
  return record;
}

// The entry `j` holds; json exceptions for what is missing or of the wrong type.
ArticleEntry from_json(const json& j) {
  ArticleEntry e;
  e.format = j.contains("format") ? j.at("format").get<int>() : 1;
  e.address = j.at("address").get<std::string>();
  e.title = j.at("title").get<std::string>();
  e.time = j.at("time").get<std::string>();
  e.posted = j.at("posted").get<long long>();
  e.board = j.at("board").get<std::string>();
  // number may be absent; it then keeps its default.
  if (j.contains("number")) e.number = j.at("number").get<std::string>();
  e.folder = j.at("folder").get<std::string>();
  e.page = j.at("page").get<std::string>();
  for (const json& m : j.at("media")) {
    e.media.push_back({m.at("address").get<std::string>(), m.at("file").get<std::string>(),
                       m.at("kind").get<std::string>(), m.at("size").get<std::uintmax_t>(),
                       m.at("sha256").get<std::string>()});
  }
  for (const json& m : j.at("missing")) {
    e.missing.push_back({m.at("address").get<std::string>(), m.at("cause").get<std::string>()});
  }
  if (j.contains("body")) {
    const json& b = j.at("body");
    e.body = RecordedFile{b.at("file").get<std::string>(), b.at("size").get<std::uintmax_t>(),
                          b.at("sha256").get<std::string>()};
  }
  return e;
}

// What nlohmann's message says after its "[json.exception.…] " tag.
std::string without_tag(const char* what) {
  std::string_view text(what);
  if (text.starts_with("[json.exception.")) {
    std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// JSON text that is valid UTF-8 whatever the page held: invalid bytes become U+FFFD.
std::string dump(const json& value) { return ferry::json::dump(value, 2) + "\n"; }

std::string date_of(const ArticleEntry& e) {
  // "2019-07-14T09:30:00+09:00" shown as "2019-07-14 09:30"
  if (e.time.size() < 16) return e.time;
  return e.time.substr(0, 10) + " " + e.time.substr(11, 5);
}

}  // namespace

std::string article_record(const ArticleEntry& entry) { return dump(to_json(entry)); }

std::optional<ArticleEntry> read_article_record(const std::string& text) {
  try {
    // Syntax errors and missing or wrongly typed members alike give nullopt.
    return from_json(json::parse(text));
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

ArticleEntry parse_article_record(const std::string& text, const std::string& where) {
  json j;
  try {
    // Parsing and reading are caught separately, so both a syntax error and a record of the wrong
    // shape become an Error naming `where`.
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    throw Error(Kind::local_file,
                where + ": not a record ferry can read: " + without_tag(e.what()));
  }
  try {
    return from_json(j);
  } catch (const json::exception& e) {
    throw Error(Kind::local_file,
                where + ": not a record ferry can read: " + without_tag(e.what()));
  }
}

Catalogue::Catalogue(const Directory& dir) {
  for (const std::string& folder : dir.directories()) {
    // A subfolder is skipped when it has no record readable within 4 MiB or the record does not
    // parse.
    std::optional<std::string> text =
        dir.read(folder + "/" + std::string(kArticleRecord), kMaxRecordBytes);
    if (!text) continue;
    std::optional<ArticleEntry> entry = read_article_record(*text);
    // A record whose folder member names another folder is skipped too.
    if (!entry || entry->folder != folder) continue;
    entries_[folder] = std::move(*entry);
  }
}

void Catalogue::add(const Directory& dir, ArticleEntry entry) {
  std::string folder = entry.folder;
  // A folder already listed has its entry replaced, not duplicated.
  entries_[folder] = std::move(entry);
  write(dir);
}

std::vector<const ArticleEntry*> Catalogue::newest_first() const {
  std::vector<const ArticleEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [folder, entry] : entries_) out.push_back(&entry);
  // The sort is stable, so entries with the same posted time keep the map's folder-name order. The
  // pointers stay valid only while entries_ is unchanged.
  std::stable_sort(out.begin(), out.end(), [](const ArticleEntry* a, const ArticleEntry* b) {
    return a->posted > b->posted;
  });
  return out;
}

void Catalogue::write(const Directory& dir) const {
  std::vector<const ArticleEntry*> entries = newest_first();
  // The manifest is written first, then the index.
  dir.replace(std::string(kManifest), manifest(entries));
  dir.replace("index.html", index_page(entries));
}

bool is_manifest(std::string_view text) {
  // Text nested deeper than too_deep allows is rejected before any parsing.
  if (ferry::json::too_deep(text)) return false;
  // Only the top object's own members are kept: the articles are skipped as they are read.
  const json top = json::parse(
      text, [](int depth, json::parse_event_t, json&) { return depth <= 1; }, false);
  if (!top.is_object()) return false;
  auto generator = top.find("generator");
  // The manifest must have a generator member that is exactly the string "ferry".
  return generator != top.end() && generator->is_string() && *generator == "ferry";
}

std::string manifest(const std::vector<const ArticleEntry*>& entries) {
  json articles = json::array();
  for (const ArticleEntry* e : entries) articles.push_back(to_json(*e));
  return dump({{"generator", "ferry"}, {"articles", articles}});
}

std::string index_page(const std::vector<const ArticleEntry*>& entries) {
  std::string rows;
  for (const ArticleEntry* e : entries) {
    // For example "1 file", "0 files", or "3 files, 1 missing".
    std::string media =
        std::to_string(e->media.size()) + (e->media.size() == 1 ? " file" : " files");
    if (!e->missing.empty()) media += ", " + std::to_string(e->missing.size()) + " missing";
    // Folder and page names go through relative_href. Title, time, date, board and the media text
    // are HTML-escaped.
    rows += "<tr><td><a href=\"" + relative_href(e->folder) + "/" + relative_href(e->page) + "\">" +
            html::escape(e->title) + "</a></td><td><time datetime=\"" + html::escape(e->time) +
            "\">" + html::escape(date_of(*e)) + "</time></td><td>" + html::escape(e->board) +
            "</td><td>" + html::escape(media) + "</td></tr>\n";
  }
  return "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Archive</title>\n<style>\n"
         "body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 1em}\n"
         "table{border-collapse:collapse;width:100%}td,th{padding:.3em .6em;"
         "border-bottom:1px solid #ddd;text-align:left}\n"
         "</style>\n</head>\n<body>\n<h1>Archive</h1>\n<p>" +
         std::to_string(entries.size()) + (entries.size() == 1 ? " article" : " articles") +
         ", newest first.</p>\n<table>\n<thead><tr><th>Title</th><th>Date</th><th>Board</th>"
         "<th>Media</th></tr></thead>\n<tbody>\n" +
         rows + "</tbody>\n</table>\n</body>\n</html>\n";
}

}  // namespace ferry::archive
