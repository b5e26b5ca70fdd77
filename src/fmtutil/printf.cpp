/*
 * Implements a small printf over JSON values: Sprintf scans the format, parses each directive into
 * a Directive and takes the next argument in order. Render produces verb-specific text or falls
 * back to FormatValue, whose recursive AppendValue gives each JSON kind its default form. That
 * text then passes through StripControl before Pad applies the width, so widths count the
 * characters actually shown.
 */
#include "fmtutil/printf.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace velkor::fmtutil {

namespace {

using Json = nlohmann::json;

// Shortest digits that read back the same, in %e form when the exponent is
// below -4 or from 6 on ("1e+06"), otherwise plain ("0.0001", "123456").
std::string ShortestFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  int exp = 0;
  const size_t e = sci.find('e');
  // The exponent is read back from to_chars' output, skipping a '+' that from_chars for integers
  // does not accept.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // Exponent form is returned as to_chars wrote it: 1234567.0 gives "1.234567e+06".
  if (exp < -4 || exp >= 6) return std::string(sci);
  // Fixed form with no precision also gives the shortest round-trip digits: 0.0001 prints "0.0001"
  // and 123456.0 prints "123456".
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (fec != std::errc()) return "0";
  return std::string(buf, static_cast<size_t>(fend - buf));
}

void AppendValue(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      out += ShortestFloat(v.get<double>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ' ';
        first = false;
        AppendValue(e, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      // Keys follow the object's iteration order, which nlohmann::json keeps sorted.
      out += "map[";
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        AppendValue(value, out);
      }
      out += ']';
      return;
    }
    // Absent() values have the discarded type and land here, printing the same as JSON null.
    default:  // null, absent, binary
      out += "<nil>";
      return;
  }
}

// One parsed directive: width 0 means no padding and precision -1 means none given; the '+', ' '
// and '#' flags are accepted by Sprintf but not stored.
struct Directive {
  size_t width = 0;
  bool left = false;
  bool zero = false;
  int precision = -1;
  char verb = 0;
};

std::string Render(const Directive& dir, const Json& v) {
  switch (dir.verb) {
    case 'd':
      if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
      if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
      // A float, bool or text under %d breaks out to the default form.
      break;
    case 'f':
    case 'F':
      if (v.is_number()) {
        // Integers are converted to double too, so 3 under %.2f prints "3.00"; without a precision
        // six decimals are used.
        return fmt::format("{:.{}f}", v.get<double>(), dir.precision < 0 ? 6 : dir.precision);
      }
      break;
    case 'q':
      if (v.is_string()) return Quote(v.get_ref<const std::string&>());
      break;
    default:
      break;
  }
  return FormatValue(v);
}

void Pad(const Directive& dir, std::string text, std::string& out) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t n = DecodeUtf8(text, i, cp);
    // An invalid byte counts as one character.
    i += n == 0 ? 1 : n;
    ++chars;
  }
  if (chars >= dir.width) {
    out += text;
    return;
  }
  const std::string fill(dir.width - chars, dir.zero && !dir.left ? '0' : ' ');
  if (dir.left) {
    out += text;
    out += fill;
  } else if (dir.zero && !text.empty() && text[0] == '-') {
    out += '-';
    out += fill;
    out.append(text, 1);
  } else {
    out += fill;
    out += text;
  }
}

}  // namespace

// The discarded type keeps an absent key apart from a JSON null in the payload, though both print
// as "<nil>".
Json Absent() { return Json(Json::value_t::discarded); }

Json Raw(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return Absent();
  auto it = payload.find(key);
  return it == payload.end() ? Absent() : *it;
}

std::string FormatValue(const Json& value) {
  std::string out;
  AppendValue(value, out);
  return out;
}

std::string StripControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // C1 controls are tested on the decoded code point, so U+0080 to U+009F are dropped while
    // other multi-byte characters are copied whole.
    if (!(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string Sprintf(std::string_view format, std::initializer_list<Json> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size();) {
    const size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive dir;
    // Flag characters may repeat in any order; a '-' makes Pad ignore zero fill.
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '-') {
        dir.left = true;
      } else if (c == '0') {
        dir.zero = true;
      } else if (c != '+' && c != ' ' && c != '#') {
        break;
      }
    }
    // Width digits follow the flags, so in "%05d" the '0' is a flag and 5 the width.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      dir.width = dir.width * 10 + static_cast<size_t>(format[i++] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      // A bare '.' sets precision 0, so "%.f" prints no decimals.
      dir.precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        dir.precision = dir.precision * 10 + (format[i++] - '0');
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    dir.verb = format[i++];
    if (dir.verb == '%') {
      out += '%';
      continue;
    }
    // A verb beyond the arguments prints a marker and consumes nothing; arguments beyond the verbs
    // are not read.
    if (next == args.end()) {
      out += fmt::format("%!{}(MISSING)", dir.verb);
      continue;
    }
    Pad(dir, StripControl(Render(dir, *next++)), out);
  }
  return out;
}

}  // namespace velkor::fmtutil
