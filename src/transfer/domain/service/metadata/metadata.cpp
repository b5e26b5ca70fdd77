/*
 * Converts an object's metadata map to and from its stored text: encoding makes each entry a JSON
 * string member, and decoding accepts only a JSON object whose values are all strings.
 */
#include "transfer/domain/service/metadata/metadata.hpp"

#include "platform/json.hpp"

namespace velkor::metadata {

Result<std::string> EncodeMetadata(const model::StringMap& metadata) {
  if (metadata.empty()) return std::string();
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : metadata) obj[k] = v;
  return DumpJSON(obj);
}

Result<model::StringMap> DecodeMetadata(const std::string& text) {
  model::StringMap out;
  if (text.empty()) return out;
  auto parsed = ParseJSON(text);
  if (!parsed) return Fail(Wrap(parsed.error(), "decode metadata"));
  if (!parsed->is_object()) return Fail(Error::New("decode metadata: not a JSON object"));
  for (const auto& [k, v] : parsed->items()) {
    // One non-string value, even null or a number, fails the whole decode rather than being
    // dropped.
    if (!v.is_string()) return Fail(Error::New("decode metadata: value of " + k + " is not text"));
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace velkor::metadata
