/*
 * Reads back what a WordPress site holds by sending PHP to WordPressSite::php, which prints JSON
 * that nlohmann parses into HeldPost and HeldUpload values. GdImage builds one PHP script, one
 * statement per call, and nothing runs until make. Because each save writes what was drawn before
 * it, anything drawn after a save is missing from that file.
 */
#include "support/wordpress_held.hpp"

#include <nlohmann/json.hpp>

namespace ferry::testing {

using nlohmann::json;

std::vector<HeldPost> posts_of(const WordPressSite& site) {
  // With numberposts -1, get_posts returns every post rather than a page of them. Status 'any'
  // includes drafts, and ordering by ID ascending puts the oldest first.
  const json list = json::parse(site.php(
      "$out = [];\n"
      "foreach (get_posts(['post_status' => 'any', 'numberposts' => -1, 'orderby' => 'ID',\n"
      "                    'order' => 'ASC']) as $p) {\n"
      "  $out[] = ['title' => $p->post_title, 'date_gmt' => $p->post_date_gmt,\n"
      "    'slug' => $p->post_name, 'status' => $p->post_status,\n"
      "    'link' => get_permalink($p), 'content' => $p->post_content,\n"
      "    'categories' => wp_get_post_categories($p->ID, ['fields' => 'names']),\n"
      "    'id' => $p->ID, 'featured' => (int) get_post_thumbnail_id($p)];\n"
      "}\n"
      "echo json_encode($out);"));
  std::vector<HeldPost> out;
  for (const json& p : list) {
    // Keeps only posts ferry made, which drops WordPress's sample post.
    if (!p["slug"].get<std::string>().starts_with("clien-")) continue;
    out.push_back({p["title"], p["date_gmt"], p["slug"], p["status"], p["link"], p["content"],
                   p["categories"].get<std::vector<std::string>>(), p["id"], p["featured"]});
  }
  return out;
}

int uploads_of(const WordPressSite& site) {
  // std::stoi throws if the script prints anything other than a number.
  return std::stoi(
      site.php("echo count(get_posts(['post_type' => 'attachment', 'post_status' => 'any', "
               "'numberposts' => -1]));"));
}

std::map<std::string, HeldUpload> held_uploads(const WordPressSite& site) {
  const json list = json::parse(
      site.php("$out = [];\n"
               "foreach (get_posts(['post_type' => 'attachment', 'post_status' => 'any',\n"
               "                    'numberposts' => -1]) as $a) {\n"
               "  $out[] = ['name' => basename(get_attached_file($a->ID)), 'id' => $a->ID,\n"
               "    'post' => $a->post_parent, 'address' => wp_get_attachment_url($a->ID)];\n"
               "}\n"
               "echo json_encode($out);"));
  std::map<std::string, HeldUpload> out;
  // Keyed by the file's base name, so of two uploads with one name the later in the list wins.
  for (const json& a : list) out[a["name"]] = {a["id"], a["post"], a["address"]};
  return out;
}

std::vector<std::string> upload_addresses(const std::string& content, const std::string& origin) {
  std::vector<std::string> found;
  const std::string prefix = origin + "/wp-content/uploads/";
  for (std::size_t at = content.find(prefix); at != std::string::npos;
       at = content.find(prefix, at + 1)) {
    found.push_back(content.substr(at, content.find_first_of("\"' ", at) - at));
  }
  return found;
}

namespace {

std::string allocated(const GdImage::Colour& c) {
  return "imagecolorallocate($image, " + std::to_string(c.red) + ", " + std::to_string(c.green) +
         ", " + std::to_string(c.blue) + ")";
}

// Each number is followed by ", ", so the colour can be appended directly: {1, 2, 3, 4} gives "1,
// 2, 3, 4, ".
std::string numbers(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += std::to_string(v) + ", ";
  return out;
}

}  // namespace

// Every later statement draws on the $image this creates.
GdImage::GdImage(int width, int height)
    : script_("$image = imagecreatetruecolor(" + std::to_string(width) + ", " +
              std::to_string(height) + ");\n") {}

GdImage& GdImage::fill(Colour colour) {
  script_ += "imagefill($image, 0, 0, " + allocated(colour) + ");\n";
  return *this;
}

GdImage& GdImage::rectangle(int x1, int y1, int x2, int y2, Colour colour) {
  script_ +=
      "imagefilledrectangle($image, " + numbers({x1, y1, x2, y2}) + allocated(colour) + ");\n";
  return *this;
}

GdImage& GdImage::ellipse(int x, int y, int width, int height, Colour colour) {
  script_ +=
      "imagefilledellipse($image, " + numbers({x, y, width, height}) + allocated(colour) + ");\n";
  return *this;
}

GdImage& GdImage::save(const std::filesystem::path& file, int quality) {
  // The test's own temporary paths, which hold no quote.
  const std::string name = "'" + file.string() + "'";
  // The extension is compared exactly, so ".PNG" falls to the JPEG branch, and quality only
  // matters there.
  if (file.extension() == ".png") {
    script_ += "imagepng($image, " + name + ");\n";
  } else if (file.extension() == ".gif") {
    script_ += "imagegif($image, " + name + ");\n";
  } else {
    script_ += "imagejpeg($image, " + name + ", " + std::to_string(quality) + ");\n";
  }
  return *this;
}

// The whole script runs as one php() call, whose output is discarded; a failing script throws from
// php().
void GdImage::make(const WordPressSite& site) const { site.php(script_); }

}  // namespace ferry::testing
