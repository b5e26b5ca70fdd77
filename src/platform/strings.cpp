/*
 * UTF-8-aware white-space handling and lower-casing. DecodeUtf8 validates a single sequence;
 * SpaceAt and SpaceBefore use it to measure a white-space code point forwards or backwards.
 * TrimSpace and Fields build on those two, so multi-byte spaces are recognised while invalid bytes
 * count as ordinary text. ToLower handles ASCII inline and hands other code points to utf8proc.
 */
#include "platform/strings.hpp"

#include <utf8proc.h>

namespace velkor {

namespace {

// Length of the white-space code point starting at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  char32_t cp;
  size_t len = DecodeUtf8(s, i, cp);
  return len != 0 && IsSpace(cp) ? len : 0;
}

// Length of the white-space code point ending just before s[end], or 0.
size_t SpaceBefore(std::string_view s, size_t end) {
  // Tries start offsets 1 to 4 bytes back and takes the first one that decodes to exactly the
  // remaining length: for E3 80 80 before end, lengths 1 and 2 fail on continuation bytes and
  // length 3 succeeds.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    size_t start = end - len;
    char32_t cp;
    // A valid sequence that ends here but is not space stops the search with 0.
    if (DecodeUtf8(s, start, cp) == len) return IsSpace(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    // Here min is the smallest code point that needs this length, used below to reject overlong
    // forms: C0 80 decodes to 0, which is below 0x80, so it is rejected.
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence truncated by the end of s is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers the U+2000 to U+200A block.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  // Stops at begin, so an all-white string yields an empty view positioned after it.
  while (end > begin) {
    size_t n = SpaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t start = std::string_view::npos;
  // start is npos while between fields; any byte that is not space, invalid bytes included, opens
  // or extends a field one byte at a time.
  while (i < s.size()) {
    size_t n = SpaceAt(s, i);
    if (n != 0) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  // Closes a field that runs to the end of s.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]);
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = DecodeUtf8(s, i, cp);
    // Invalid bytes are copied unchanged and skipped one at a time.
    if (len == 0) {
      out += s[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    // The encoded lower-case form may take a different number of bytes than the input, so out
    // grows by n and not by len.
    utf8proc_ssize_t n =
        utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    i += len;
  }
  return out;
}

}  // namespace velkor
