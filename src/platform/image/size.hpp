#pragma once
// The size in pixels of an image file (PNG, JPEG, GIF, WebP), read from its header by gdk-pixbuf's
// loaders without decoding the pixels.

#include <filesystem>
#include <optional>

namespace ferry::image {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size of the image in the file at `path`, read from its header; nothing when the file is not
// an image the library knows, or its header cannot be read. Never throws; reads at most the
// file's first few MiB (a JPEG's metadata segments come before its frame header), whatever the
// file's length or the size it declares, and prints nothing: the library's log messages are
// silenced for the whole process on first use (ferry uses GLib for nothing else).
std::optional<Size> size_of(const std::filesystem::path& path);

}  // namespace ferry::image
