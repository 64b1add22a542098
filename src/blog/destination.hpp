#pragma once
// The blog's Open API as the pipeline's destination: a medium becomes an attachment uploaded
// through the API and its markup becomes the replacer the blog returns (pipeline's
// place_references); a video stands by its preview, named after the video as a GIF
// (pipeline's gif_preview_name); the article becomes a post dated with its original time of
// posting, read in the machine's local time as the API takes it (time_zone_check.hpp warns when
// that is not Korean time). The console lines are those of posting.hpp.

#include <string>

#include "blog/time_zone_check.hpp"
#include "pipeline/destination.hpp"
#include "settings/context.hpp"

namespace ferry::blog {

class ApiDestination : public pipeline::Destination {
 public:
  explicit ApiDestination(const settings::Context& context);

  const pipeline::Traits& traits() const override { return traits_; }
  // Warns once a run when the local time here is not Korean time.
  void check(const pipeline::Article& article) override;
  // As the post's `published` field holds it ("1682912096.0").
  std::string time_shown(const pipeline::Article& article) const override;
  std::optional<std::string> store_medium(const pipeline::StagedMedium& medium) override;
  // Published on a 200 reply; unconfirmed on any other 2xx, which does not confirm the post;
  // refused otherwise.
  pipeline::Publication publish(const pipeline::Article& article, const pipeline::MediaPlan& plan,
                                const pipeline::PlacedMedia& media) override;

 private:
  const settings::Context& context_;
  pipeline::Traits traits_;
  TimeZoneCheck time_zone_;
};

// The time of posting `posted` as the Open API is given it: the wall clock the site showed
// (Korean time) read as the machine's local time, in seconds since the Unix epoch.
double local_reading(long long posted);

}  // namespace ferry::blog
