#pragma once
// What a real WordPress site (support/wordpress_site.hpp) holds, read back through WordPress
// itself: the posts ferry made and the uploads; and real images made by the site's PHP (GD), for
// WordPress checks what it is given.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/wordpress_site.hpp"

namespace ferry::testing {

// What the site holds of one post.
struct HeldPost {
  std::string title, date_gmt, slug, status, link, content;
  std::vector<std::string> categories;
  long id = 0;
  long featured = 0;  // the featured image's upload, 0 for none
};

// The posts ferry made (their slugs begin "clien-"; the site starts with WordPress's sample
// post), of any status, oldest first.
std::vector<HeldPost> posts_of(const WordPressSite& site);

// How many uploads the site holds.
int uploads_of(const WordPressSite& site);

// One upload as the site holds it.
struct HeldUpload {
  long id = 0;
  long post = 0;  // the post it is attached to, 0 for none
  std::string address;
  bool operator==(const HeldUpload&) const = default;
};

// The site's uploads, by the name of their file.
std::map<std::string, HeldUpload> held_uploads(const WordPressSite& site);

// Every address in `content` under the uploads of the site at `origin`, in order.
std::vector<std::string> upload_addresses(const std::string& content, const std::string& origin);

// An image drawn by PHP's GD, step by step, and written out as files along the way: each file
// holds what was drawn up to it.
//   GdImage(6, 4).fill({20, 130, 60}).save(dir / "photo.png").make(site);
class GdImage {
 public:
  struct Colour {
    int red, green, blue;
  };
  GdImage(int width, int height);
  GdImage& fill(Colour colour);
  GdImage& rectangle(int x1, int y1, int x2, int y2, Colour colour);     // filled, corners given
  GdImage& ellipse(int x, int y, int width, int height, Colour colour);  // filled, about x, y
  // Writes what is drawn so far to `file`, by its ending: ".png", ".gif", or else a JPEG of
  // `quality`.
  GdImage& save(const std::filesystem::path& file, int quality = 80);
  // Runs the drawing on `site`.
  void make(const WordPressSite& site) const;

 private:
  std::string script_;
};

}  // namespace ferry::testing
