#pragma once
// The community site as the stand-in serves it: a start page with a CSRF token and a session
// cookie, a login that signs the session in, the profile popup, the own-article page and its
// list pages, article pages in the site's markup, and media files. Pages after the login check
// the signed-in cookie, so that a lost cookie shows as a page without landmarks.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/standin.hpp"

namespace ferry::testing {

class CommunitySite {
 public:
  CommunitySite(StandIn& server, std::string member_id = "myid",
                std::string password = "pw-s3cret!");

  // Article pages ----------------------------------------------------------------------------
  struct Article {
    std::string path;                      // e.g. "/service/board/park/1001"
    std::vector<std::string> title_spans;  // the spans of h3.post_subject
    std::string time_text;                 // the first span of div.post_author
    std::string body;                      // the inner HTML of div.post_article
  };
  // Serves `article` at its path; returns its absolute address.
  std::string add_article(const Article& article);
  // The page markup of `article`, as the site writes it.
  static std::string article_page(const Article& article);

  // Media files ------------------------------------------------------------------------------
  // Serves `bytes` at `path` with `status`; returns the absolute address.
  std::string add_media(const std::string& path, const std::string& bytes, int status = 200,
                        const std::string& content_type = "application/octet-stream");

  // The member's list ------------------------------------------------------------------------
  // The list pages, each a list of href values; the own-article page's endPagePo is their count
  // unless `set_end_page_po` says otherwise.
  void set_list_pages(std::vector<std::vector<std::string>> pages);
  void set_end_page_po(std::optional<std::string> value);
  // Replaces the profile popup's body (default: the five profile rows).
  void set_profile(std::optional<std::string> html);
  // Replaces the start page's body (default: a login form with the _csrf input).
  void set_start_page(std::optional<std::string> html);
  // Makes the list page `po` answer with a broken connection.
  void break_list_page(std::optional<int> po);

  const std::string& csrf() const { return csrf_; }
  std::string origin() const { return server_.origin(); }

 private:
  bool signed_in(const httplib::Request& request) const;

  StandIn& server_;
  std::string member_id_;
  std::string password_;
  std::string csrf_ = "5f0c3a2e-8d4b-4c61-9a7e-2b1f6d9e0c11";
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> pages_;
  std::optional<std::string> end_page_po_;
  std::optional<std::string> profile_;
  std::optional<std::string> start_page_;
  std::optional<int> broken_po_;
  std::map<std::string, std::string> sessions_;  // cookie value -> "anonymous" or "member"
  int next_session_ = 1;
};

}  // namespace ferry::testing
