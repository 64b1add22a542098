#include "blog/plugin.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "blog/destination.hpp"
#include "platform/text/text.hpp"

namespace ferry::blog {
namespace {

// What the blog publishes a day at most (its public daily limit; through its editor too).
constexpr std::size_t kBlogPerDay = 15;

class ApiPlugin : public plugin::DestinationPlugin {
 public:
  std::string_view name() const override { return "tistory-api"; }
  std::string_view help() const override {
    return "the blog's Open API, closed by the service in February 2024";
  }
  settings::Needs needs() const override { return settings::Needs::everything; }
  // The blog's site: --blog-site, else the one blog_name names.
  pipeline::Place place(const settings::Context& context) const override {
    if (!context.blog_site().empty()) return {context.blog_site(), claims_old_lines()};
    return {"https://" + text::ascii_lower(context.settings().blog_name) + ".tistory.com",
            claims_old_lines()};
  }
  std::unique_ptr<pipeline::Destination> open(const settings::Context& context) override {
    return std::make_unique<ApiDestination>(context);
  }
  bool claims_old_lines() const override { return true; }
  std::optional<std::size_t> per_day() const override { return kBlogPerDay; }
};

}  // namespace

std::unique_ptr<plugin::DestinationPlugin> plugin() { return std::make_unique<ApiPlugin>(); }

}  // namespace ferry::blog
