#include "platform/json.hpp"

namespace velkor {

namespace {

// nlohmann leaves these characters as they are; HTML-safe output wants them
// escaped. They can only occur inside strings, so a textual pass is exact.
std::string EscapeHtmlSafe(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string DumpJSON(const nlohmann::json& value, int indent) {
  return EscapeHtmlSafe(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string DumpJSON(const nlohmann::ordered_json& value, int indent) {
  return EscapeHtmlSafe(
      value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Result<nlohmann::json> ParseJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::New(e.what()));
  }
}

}  // namespace velkor
