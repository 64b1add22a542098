#pragma once
// The test data several tests share: the info.conf texts of a run to the blog, the community
// site's video block, the small images of tests/fixtures/images/, bytes that only open as an
// image does, and the member's articles a stand-in site is seeded with.

#include <string>
#include <utility>
#include <vector>

#include "support/community_site.hpp"
#include "support/standin.hpp"

namespace ferry::testing {

// info.conf ------------------------------------------------------------------------------------
// The blog "myblog" and the agent `agent`: what signing in to the blog needs.
std::string blog_conf(const std::string& agent);
// The same, and publishing through the editor with no delay, as private posts (visibility 3),
// in `category`.
std::string editor_conf(const std::string& agent, const std::string& category = "0");

// The community site's markup ------------------------------------------------------------------
// A video block as the site's editor writes it:
//   <span class="SPAN_CLASS" contenteditable="false"><video VIDEO_ATTRIBUTES><source src="S"
//   type="video/mp4"/>…</video>AFTER_VIDEO<a image_url="PREVIEW"></a></span>
struct VideoBlock {
  std::vector<std::string> sources = {};
  std::string preview = {};
  std::string span_class = "fr-video fr-dvb";
  std::string video_attributes = "controls=\"\"";
  std::string after_video = {};
};
std::string video_block(const VideoBlock& block);
// The block of one source and its preview, in the plain class list.
std::string video_block(const std::string& source, const std::string& preview);
// The same in the class list of a block the editor lets one drag.
std::string draggable_video_block(const std::string& source, const std::string& preview);

// Images ---------------------------------------------------------------------------------------
// The bytes of tests/fixtures/images/NAME (made by its make-images script), e.g. "37x21.png";
// a test failure when it is not there.
std::string fixture_image(const std::string& name);
// Bytes that open as a PNG and a JPEG do and hold no picture: for where only the bytes count.
const std::string& png_like();
const std::string& jpeg_like();

// A run against the stand-ins ----------------------------------------------------------------
// ferry's global options that send it to the stand-ins: the community site at `site`, the blog
// (its editor) at `blog` and as the blog's site, and the stand-ins' certificate; then `args`.
std::vector<std::string> to_stand_ins(const StandIn& site, const StandIn& blog,
                                      const std::vector<std::string>& args = {});

// The member's articles ------------------------------------------------------------------------
// Seeds `site` with `count` (1 to 9) articles "글 N" on the park board, numbered from 18000001,
// posted on 2020-01-0N at 09:30:00 with the body "<p>본문 N</p>", listed newest first on one
// page; their addresses, oldest first.
std::vector<std::string> add_numbered_articles(CommunitySite& site, int count);
// Seeds `site` with "첫째" (park 18000001, 2019-07-14 09:30:00, "<p>하나</p>") and "둘째" (park
// 18000003, 2024-03-08 12:10:09, "<p>둘</p>"), listed in that order on one page; their addresses.
std::pair<std::string, std::string> add_two_articles(CommunitySite& site);

}  // namespace ferry::testing
