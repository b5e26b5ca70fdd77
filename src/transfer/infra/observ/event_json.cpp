/*
 * Encodes an event payload as compact JSON text. Write walks the value recursively. Floats get
 * their own formatting and are rejected when not finite. Objects recognised as statistics records
 * keep their declared field order, while other objects follow the JSON library's iteration order.
 * Discarded values are written as null, and every other value is dumped by the library. The first
 * error stops the walk, and EncodeEvent returns it instead of a partial string.
 */
#include "transfer/infra/observ/event_json.hpp"

#include <charconv>
#include <cmath>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/json.hpp"
#include "transfer/infra/observ/events.hpp"

namespace velkor::observ {

namespace {

using Json = ports::Payload;

// Once in a payload the statistics records are plain objects; their key set
// tells them apart from maps, whose keys are sorted.
std::span<const std::string_view> RecordFields(const Json& obj) {
  for (std::span<const std::string_view> fields : {ObjectStatsFields(), ProgressSnapshotFields()}) {
    // A match needs exactly the record's number of fields with every one present, so an object
    // with an extra key is written as a plain map.
    if (obj.size() != fields.size()) continue;
    bool all = true;
    for (std::string_view f : fields) {
      if (!obj.contains(f)) {
        all = false;
        break;
      }
    }
    if (all) return fields;
  }
  return {};
}

void AppendFloat(double f, std::string& out) {
  char buf[64];
  const double abs = std::fabs(f);
  // Scientific form is used only outside [1e-6, 1e21); zero stays in fixed form, so 0.5 prints as
  // "0.5".
  const bool exp_form = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, f,
                    exp_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  // A failed conversion writes "0".
  if (ec != std::errc()) text = "0";
  if (exp_form) {
    // "1e-07" reads as "1e-7", as other JSON writers print it.
    const size_t n = text.size();
    // Positive exponents such as "1e+21" are left unchanged.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out.push_back(text[n - 1]);
      return;
    }
  }
  out.append(text);
}

Error Write(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::number_float: {
      const double f = v.get<double>();
      if (!std::isfinite(f)) {
        return Error::New(std::string("json: unsupported value: ") +
                          (std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf")));
      }
      AppendFloat(f, out);
      return Error();
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (Error err = Write(e, out)) return err;
      }
      out.push_back(']');
      return Error();
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      auto member = [&](const std::string& key, const Json& value) -> Error {
        if (!first) out.push_back(',');
        first = false;
        // The key goes through the library's dump so that it is quoted and escaped.
        out.append(DumpJSON(Json(key)));
        out.push_back(':');
        return Write(value, out);
      };
      if (std::span<const std::string_view> fields = RecordFields(v); !fields.empty()) {
        for (std::string_view f : fields) {
          if (Error err = member(std::string(f), v.at(std::string(f)))) return err;
        }
      } else {
        for (const auto& [key, value] : v.items()) {
          if (Error err = member(key, value)) return err;
        }
      }
      out.push_back('}');
      return Error();
    }
    case Json::value_t::discarded:
      out.append("null");
      return Error();
    default:
      out.append(DumpJSON(v));
      return Error();
  }
}

}  // namespace

Result<std::string> EncodeEvent(const ports::Payload& payload) {
  std::string out;
  if (Error err = Write(payload, out)) return Fail(err);
  return out;
}

}  // namespace velkor::observ
