#pragma once
// An article folder checked against its record (article.json): what `migrate --from-archive`
// reads from it, and what `ferry archive` takes as already archived. Every file the record names
// must be a plain name of a regular file in the folder (never reached through a link), of the
// size, and where asked of the SHA-256, the record gives. A folder that fails is mended by
// archiving its article again (`mend_advice` says how).

#include <filesystem>
#include <string>

#include "archive/catalogue.hpp"
#include "archive/disk.hpp"

namespace ferry::archive {

// The article folder's record, read strictly: a record that is missing, too large, or cannot
// be read fails (kind local_file) naming the file.
ArticleEntry checked_record(const Directory& folder);

// Checks the files `entry` names in `folder`: the original body (size and SHA-256) and every
// saved medium (its size; its SHA-256 too when `hash_media`). Fails (kind local_file) with one
// line naming the first file that is not as its record gives. Returns the original body's bytes
// (empty when the record names none: a folder of the first format).
std::string check_files(const Directory& folder, const ArticleEntry& entry, bool hash_media);

// "; archive it again with ferry archive --out ARCHIVE [--format markdown] ADDRESS": what mends
// a folder of the archive `archive` that fails its check, for the article at `address` (empty
// when its record cannot be read: the command is then named without it), whose page is `page`.
std::string mend_advice(const std::filesystem::path& archive, const std::string& address,
                        const std::string& page);

}  // namespace ferry::archive
