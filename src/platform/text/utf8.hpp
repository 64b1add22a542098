#pragma once
// UTF-8: how much of a text is well formed, the text with what is not replaced, and a code
// point written in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferry::text {

// The length of the longest prefix of `bytes` made of whole well-formed UTF-8 sequences (no
// overlong forms, no surrogates, nothing past U+10FFFF): `bytes.size()` when all of it is
// well formed, otherwise the offset of the first byte that does not begin a well-formed
// sequence.
std::size_t valid_utf8_prefix(std::string_view bytes);

// `bytes` with each ill-formed sequence replaced by U+FFFD, as the JSON writer replaces them
// (json::dump): a byte that begins no sequence is one U+FFFD; a sequence cut short (by a byte
// that cannot continue it, or by the end) is one U+FFFD, and that next byte is read afresh.
// Well-formed text comes back as it is.
std::string with_ill_formed_replaced(std::string_view bytes);

// Appends the code point `cp` in UTF-8; a value that is no Unicode scalar value (a surrogate,
// or past U+10FFFF) as U+FFFD.
void append_utf8(std::string& out, std::uint32_t cp);

// The first `limit` bytes of `text` followed by "…", cut before a UTF-8 character rather than
// inside one; `text` itself when it is no longer than `limit`.
std::string clipped(std::string text, std::size_t limit);

}  // namespace ferry::text
