#pragma once
// A post's body in the markup WordPress itself writes for its media, so that a theme shows
// them as it shows the site's own posts:
//  - an uploaded image gets the class "wp-image-ID" (its upload's id) beside its own, and its
//    width and height, from which WordPress adds the srcset and sizes of its resized copies when
//    it renders the post (the image's own srcset and sizes are left out, so that WordPress's
//    stand);
//  - a video block (as the article's markup names it, pipeline/body_markup.hpp), or a <video>
//    outside one, whose video was uploaded stands as WordPress's video block:
//    <figure class="wp-block-video"><video controls src="…" poster="…"></video></figure>, the
//    first uploaded source its src, its preview (or the video's own poster) its poster. The
//    block's own element, classes and preview anchor are gone with it.
// Everything else is the tree rewrite the pipeline gives (pipeline/media_rewrite.hpp): each
// medium's address becomes its upload's address.

#include <map>
#include <string>

#include "pipeline/body_markup.hpp"
#include "pipeline/media_rewrite.hpp"
#include "platform/html/html.hpp"

namespace ferry::wordpress {

// One medium of the article as the site holds it.
struct Upload {
  long id = 0;
  std::string address;  // where the site serves it (the upload's source_url)
  bool image = false;   // an image of the body, which gets WordPress's image markup
  long width = 0;       // an image's size in pixels; 0 when not known
  long height = 0;
};

// The uploads of one article, by the address each medium was fetched from.
using Uploads = std::map<std::string, Upload>;

// The rewrite that writes the body with `uploads` in WordPress's markup, as above; `previews`
// pairs each video source address with its preview's (pipeline::video_previews).
html::Rewrite wordpress_media(Uploads uploads, pipeline::VideoPreviews previews,
                              const pipeline::BodyMarkup& markup);

}  // namespace ferry::wordpress
