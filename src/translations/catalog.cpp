/*
 * Maps a language tag to one of the text catalogs. The tag is trimmed and lower-cased, an empty
 * tag means en-US, and a tag not in the map falls back to English.
 */
#include <map>
#include <string>

#include "platform/strings.hpp"
#include "translations/language.hpp"

namespace velkor::translations {

namespace {

std::string normalize(std::string_view tag) {
  std::string_view t = TrimSpace(tag);
  // Example: "" becomes "en-US", which is then lowered to "en-us"; " UA-ua " trims and lowers to
  // "ua-ua".
  if (t.empty()) t = "en-US";
  return ToLowerASCII(t);
}

}  // namespace

const std::map<std::string, Language>& Catalog() {
  static const auto* const kCatalog = new std::map<std::string, Language>{
      {"en-us", EnUS()},
      {"ua-ua", Ukrainian()},
  };
  return *kCatalog;
}

Language Resolve(std::string_view tag) {
  const std::map<std::string, Language>& catalog = Catalog();
  auto it = catalog.find(normalize(tag));
  return it != catalog.end() ? it->second : EnUS();
}

ConsoleStrings ResolveConsole(std::string_view tag) { return Resolve(tag).Console; }

CLIStrings ResolveCLI(std::string_view tag) { return Resolve(tag).CLI; }

}  // namespace velkor::translations
