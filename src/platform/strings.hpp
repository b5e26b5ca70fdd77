// Text helpers that treat white space the way the rest of the system's
// inputs expect: every Unicode white-space code point in UTF-8 (tab, line
// breaks, no-break space, the U+2000 block, ideographic space, ...), not only
// ASCII blanks. Invalid UTF-8 bytes are never white space.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Length of the valid UTF-8 sequence at s[i] (1 to 4) with its code point in
// `cp`; 0 when the bytes there are not valid UTF-8 (overlong forms and
// surrogates included).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp);
// Whether the code point is Unicode white space.
bool IsSpace(char32_t cp);
// `s` without leading and trailing white space (a view into `s`).
std::string_view TrimSpace(std::string_view s);
// `s` split at runs of white space; no empty elements.
std::vector<std::string_view> Fields(std::string_view s);
// ASCII letters lower-cased; every other byte unchanged.
std::string ToLowerASCII(std::string_view s);
// Every letter lower-cased by the Unicode case mapping; invalid UTF-8 bytes
// are kept as they are.
std::string ToLower(std::string_view s);

}  // namespace velkor
