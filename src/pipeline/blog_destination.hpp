#pragma once
// The blog as the pipeline's destination: a medium becomes an attachment uploaded through the
// Open API and its markup becomes the replacer the blog returns; the article becomes a post.
// The console lines are those of blog/posting.hpp.

#include "pipeline/destination.hpp"
#include "settings/context.hpp"

namespace ferry::pipeline {

class BlogDestination : public Destination {
 public:
  explicit BlogDestination(const settings::Context& context) : context_(context) {}

  std::optional<std::string> store_medium(const std::filesystem::path& file, MediumKind kind,
                                          const std::string& address) override;
  std::string publishing_line() const override;
  std::string place_media(std::string_view body, std::vector<StoredMedium> media) override;
  // Published on a 200 reply; unconfirmed on any other 2xx, which does not confirm the post;
  // refused otherwise.
  Publication publish(const community::ArticleRecord& article, const std::string& body) override;

 private:
  const settings::Context& context_;
};

}  // namespace ferry::pipeline
