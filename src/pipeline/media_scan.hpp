#pragma once
// Finding the media that an article body embeds, and the file names they are staged under.
//
// Everything here is pure text work: no network, no files. The body is searched with regular
// expressions (RE2, so every search is linear in the text): three fixed ones for HTML's own
// markup, and the two the body's markup gives (body_markup.hpp):
//
//   image tag pattern  <img.*?/>                                           exact case
//   img_reg            <img[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>           either case
//   mp4_reg            <source[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>        either case
//   video block        the markup's own pattern                            exact case
//   preview anchor     <TAG[^>]*ATTRIBUTE=[\"']?([^>\"']+)[\"']?[^>]*>     either case
//
// (TAG and ATTRIBUTE are the markup's PreviewAnchor.) A dot matches anything but a line feed (a
// carriage return is ordinary), a bracketed exclusion matches line feeds too, and matches are
// taken leftmost-first, left to right, without overlap. Texts are read as UTF-8: callers pass
// valid UTF-8 (a byte that is not part of a valid sequence is matched by neither a dot nor an
// exclusion, which hides the tag).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/body_markup.hpp"

namespace ferry::pipeline {

// Longest file name, in bytes, that a staged file may have. File systems allow 255; the margin
// leaves room for the ".gif" of a preview name and for the temporary names of tools.
inline constexpr std::size_t kMaxNameBytes = 200;

// Every image tag in `body` (whole matches of the image tag pattern), in order. The views
// point into `body`.
std::vector<std::string_view> image_tags(std::string_view body);

// The source addresses of one image tag: capture 1 of every img_reg match in `tag`.
std::vector<std::string> image_sources(std::string_view tag);

// Every video block in `body` as `markup` has them (whole matches of its video block pattern),
// in order; none for a markup without one. The views point into `body`.
std::vector<std::string_view> video_blocks(std::string_view body, const BodyMarkup& markup);

// The source addresses of one video block: capture 1 of every mp4_reg match in `block`.
std::vector<std::string> video_sources(std::string_view block);

// The preview image address of one video block: capture 1 of the first match of `markup`'s
// preview anchor pattern, or nothing when the block has none (or the markup no anchor).
std::optional<std::string> preview_address(std::string_view block, const BodyMarkup& markup);

// True when `name` can be used as one file name inside the staging directory: it is not
// empty, not "." or "..", holds no "/", "\", ":" or NUL byte, and is at most kMaxNameBytes
// long.
bool is_safe_name(std::string_view name);

// The local file name of `address`: its text after the last "/" (the whole address when it
// holds none), cut before the first "?". A name that fails is_safe_name is replaced by
// "media-" followed by the 16 lower-case hex digits of the 64-bit FNV-1a hash of the whole
// address, plus the original name's extension when that is 1 to 8 ASCII letters or digits
// (so "c:x.png" keeps ".png"). The result always passes is_safe_name, and equal addresses
// always give equal names.
std::string local_name(std::string_view address);

// A video's preview named after the video, as a GIF: the part of `video_name` (the video's
// staged name) before its first ".mp4" (case-sensitive; the whole name when it holds none)
// followed by ".gif", so "clip.mp4" gives "clip.gif" and "clip.MP4" gives "clip.MP4.gif". When
// that would not pass is_safe_name (an over-long or unsafe `video_name`), the name is "media-"
// followed by the hex FNV-1a hash of `video_name` and ".gif". A destination that names a
// video's preview so gives this as its Traits::preview_name (destination.hpp).
std::string gif_preview_name(std::string_view video_name);

// `address` with the character references that serialised HTML holds turned into the
// characters they stand for, so that it can be requested as the page means it: the named ones
// &amp; &lt; &gt; &quot; &apos; &nbsp; (in lower case), and the numeric ones &#NN; and &#xHH;
// (a code point of 0, a surrogate or one beyond U+10FFFF becomes U+FFFD). Only references
// closed by ";" count; anything else, other named references included, stays as it is. The
// result is decoded once: "&amp;lt;" gives "&lt;".
std::string decode_references(std::string_view address);

// Replaces every occurrence of `needle` in `text` by `replacement`, left to right and without
// overlap, as plain text; returns the number of occurrences replaced. An empty needle replaces
// nothing. Runs in time linear in the sizes of text and needle.
std::size_t replace_all(std::string& text, std::string_view needle, std::string_view replacement);

}  // namespace ferry::pipeline
