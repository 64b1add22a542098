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
// an image the library knows, or its header cannot be read. Only PNG, JPEG, GIF and WebP are
// read, told by the file's first bytes, never by its name. Never throws; reads no more than the
// header (a JPEG's metadata segments come before its frame header), and at most 16 MiB, whatever
// the file's length or the size it declares. Prints nothing: the first call sets GLib's log writer
// (which nothing else may set) to drop what the library logs while an image is read, and makes
// GLib's warnings and criticals non-fatal for the whole process whatever G_DEBUG says.
std::optional<Size> size_of(const std::filesystem::path& path);

}  // namespace ferry::image
