/*
 * Walks the text one UTF-8 code point at a time between double quotes. Control characters, format
 * characters and invalid bytes are escaped; every other code point is copied as its original
 * bytes.
 */
#include "platform/quote.hpp"

#include <fmt/format.h>

#include "platform/strings.hpp"

namespace velkor {

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = DecodeUtf8(s, i, cp);
    // A length of 0 marks a byte that does not begin valid UTF-8. Only that byte is escaped, and
    // the walk resumes at the next byte, so a lone 0xff becomes \xff.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Other C0 controls and DEL use two hex digits: ESC (0x1b) becomes \x1b.
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF ||
                   (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E)) {
          // C1 controls and invisible format characters.
          out += cp > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<unsigned>(cp))
                             : fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace velkor
