/*
 * Implements parsing of flag values from text, flag registration and lookup, and the flags section
 * of help. Each Flag holds a variant pointer to a caller-owned variable, and std::visit with one
 * lambda per alternative picks the per-type behaviour for the type name, the value text, the
 * zero-default check and Set. The typed registration methods write the default into the variable
 * first, then Add records its text as DefValue. FlagSet keeps flags in a map ordered by name,
 * which Sorted and FlagUsagesWrapped walk in that order.
 */
#include "platform/cli/flags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace velkor::platform::cli {

namespace {

// Merges several lambdas into one visitor, so each variant alternative resolves to the lambda
// taking its pointer type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Only these spellings are accepted; any other text, such as "yes" or an empty string, is invalid
// syntax.
Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return Fail(Error::New("invalid syntax"));
}

template <class T>
Result<T> ParseInteger(std::string_view s) {
  std::string_view digits = s;
  // A single leading '+' is removed because from_chars does not accept one; a second '+', as in
  // "++5", is caught by the check below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Text such as "12x" stops the parse early and leaves end short, and "" or "-" gives
  // invalid_argument, so all report invalid syntax before the range check runs.
  if (digits.empty() || digits.front() == '+' || end != digits.data() + digits.size() ||
      ec == std::errc::invalid_argument) {
    return Fail(Error::New("invalid syntax"));
  }
  // Digits that overflow T, e.g. "99999999999" for int, parse fully but set result_out_of_range.
  if (ec == std::errc::result_out_of_range) return Fail(Error::New("value out of range"));
  return v;
}

Result<double> ParseFloat(std::string_view s) {
  // strtod needs a NUL-terminated string, hence the copy.
  std::string text(s);
  // strtod would skip leading white space, so it is rejected here; trailing white space fails the
  // end check below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
    return Fail(Error::New("invalid syntax"));
  }
  // Cleared so that an ERANGE left by an earlier call is not read as this one's.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return Fail(Error::New("invalid syntax"));
  // ERANGE with a magnitude of at most 1 is an underflow such as "1e-400" and is accepted; only an
  // overflow to a huge value fails.
  if (errno == ERANGE && (v > 1 || v < -1)) return Fail(Error::New("value out of range"));
  return v;
}

// Gives "-c, --config" or "--verbose" for the error text of Flag::Set.
std::string DisplayName(const Flag& f) {
  if (f.Shorthand.empty()) return "--" + f.Name;
  return fmt::format("-{}, --{}", f.Shorthand, f.Name);
}

// Display columns of a UTF-8 text: one per code point (an invalid byte counts
// as one).
size_t Columns(std::string_view s) {
  size_t cols = 0;
  for (size_t i = 0; i < s.size(); ++cols) {
    char32_t cp = 0;
    size_t n = DecodeUtf8(s, i, cp);
    // A decoded length of 0 still moves one byte, so the loop always ends and a bad byte counts as
    // one column.
    i += n == 0 ? 1 : n;
  }
  return cols;
}

// Breaks `text` into lines of at most `width` columns at blanks; explicit line
// feeds are kept. A word longer than the width stands on a line of its own.
std::vector<std::string> WrapText(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line-feed-separated paragraph is wrapped on its own; an empty paragraph yields an empty
  // line.
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view para =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string line;
    bool first = true;
    size_t i = 0;
    // Uses <= so the last word, which ends at para.size() rather than at a blank, is still taken;
    // for "a b", the words are "a" at 0 and "b" at 2, then i becomes 4 and the loop stops.
    while (i <= para.size()) {
      size_t sp = para.find(' ', i);
      if (sp == std::string_view::npos) sp = para.size();
      std::string_view word = para.substr(i, sp - i);
      if (first) {
        line = word;
        first = false;
      } else if (!line.empty() && Columns(line) + 1 + Columns(word) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line += ' ';
        line += word;
      }
      i = sp + 1;
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

// DefValue stays empty until FlagSet::Add fills it.
Flag::Flag(std::string name, std::string shorthand, std::string usage, Target target)
    : Name(std::move(name)),
      Shorthand(std::move(shorthand)),
      Usage(std::move(usage)),
      target_(target) {}

// int and int64_t both show "int"; a bool shows no type word since it takes no value.
std::string Flag::TypeName() const {
  return std::visit(Overloaded{
                        [](bool*) { return std::string(); },
                        [](std::string*) { return std::string("string"); },
                        [](std::vector<std::string>*) { return std::string("stringArray"); },
                        [](int*) { return std::string("int"); },
                        [](int64_t*) { return std::string("int"); },
                        [](double*) { return std::string("float"); },
                        [](Duration*) { return std::string("duration"); },
                    },
                    target_);
}

std::string Flag::ValueString() const {
  return std::visit(Overloaded{
                        [](bool* p) { return std::string(*p ? "true" : "false"); },
                        [](std::string* p) { return *p; },
                        [](std::vector<std::string>* p) {
                          // A list {"a","b"} becomes "[a,b]" and an empty list "[]", the text
                          // DefaultIsZero checks for.
                          return "[" + fmt::format("{}", fmt::join(*p, ",")) + "]";
                        },
                        [](int* p) { return std::to_string(*p); },
                        [](int64_t* p) { return std::to_string(*p); },
                        [](double* p) { return fmt::format("{}", *p); },
                        [](Duration* p) { return DurationString(*p); },
                    },
                    target_);
}

// Compares the recorded default text with the zero spelling of each type, so help can leave out
// "(default ...)" for such flags.
bool Flag::DefaultIsZero() const {
  return std::visit(Overloaded{
                        [&](bool*) { return DefValue == "false"; },
                        [&](std::string*) { return DefValue.empty(); },
                        [&](std::vector<std::string>*) { return DefValue == "[]"; },
                        [&](int*) { return DefValue == "0"; },
                        [&](int64_t*) { return DefValue == "0"; },
                        [&](double*) { return DefValue == "0"; },
                        [&](Duration*) { return DefValue == "0s"; },
                    },
                    target_);
}

Error Flag::Set(std::string_view text) {
  Error err = std::visit(Overloaded{
                             [&](bool* p) -> Error {
                               auto v = ParseBool(text);
                               if (!v) return v.error();
                               *p = *v;
                               return {};
                             },
                             [&](std::string* p) -> Error {
                               *p = std::string(text);
                               return {};
                             },
                             [&](std::vector<std::string>* p) -> Error {
                               // The first successful set replaces the registered default, later
                               // ones append: default {"x"} with "--tag a --tag b" gives
                               // {"a","b"}. Changed is never reset here, so a later parse appends
                               // to the earlier values.
                               if (!Changed) p->clear();
                               p->emplace_back(text);
                               return {};
                             },
                             [&](int* p) -> Error {
                               auto v = ParseInteger<int>(text);
                               if (!v) return v.error();
                               *p = *v;
                               return {};
                             },
                             [&](int64_t* p) -> Error {
                               auto v = ParseInteger<int64_t>(text);
                               if (!v) return v.error();
                               *p = *v;
                               return {};
                             },
                             [&](double* p) -> Error {
                               auto v = ParseFloat(text);
                               if (!v) return v.error();
                               *p = *v;
                               return {};
                             },
                             [&](Duration* p) -> Error {
                               auto v = ParseDuration(text);
                               if (!v) return v.error();
                               *p = *v;
                               return {};
                             },
                         },
                         target_);
  // A failed parse leaves the variable untouched, wraps the reason with the text and the flag's
  // display name, and keeps Changed as it was.
  if (err) {
    return Error::WithCause(fmt::format("invalid argument {} for {} flag: {}", Quote(text),
                                        Quote(DisplayName(*this)), err.Text()),
                            err);
  }
  Changed = true;
  return {};
}

void FlagSet::Add(std::shared_ptr<Flag> f) {
  // DefValue is taken from the variable's current value, so the typed methods must write the
  // default before calling this; a flag of the same name already in this set is replaced.
  f->DefValue = f->ValueString();
  flags_[f->Name] = std::move(f);
}

void FlagSet::BoolVar(bool* p, std::string name, std::string shorthand, bool def,
                      std::string usage) {
  *p = def;
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                        std::string usage) {
  *p = std::move(def);
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::StringArrayVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                             std::vector<std::string> def, std::string usage) {
  *p = std::move(def);
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  *p = def;
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::Int64Var(int64_t* p, std::string name, std::string shorthand, int64_t def,
                       std::string usage) {
  *p = def;
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::Float64Var(double* p, std::string name, std::string shorthand, double def,
                         std::string usage) {
  *p = def;
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::DurationVar(Duration* p, std::string name, std::string shorthand, Duration def,
                          std::string usage) {
  *p = def;
  Add(std::make_shared<Flag>(std::move(name), std::move(shorthand), std::move(usage), p));
}

void FlagSet::AddFlag(std::shared_ptr<Flag> f) {
  // Unlike Add, the flag already present under that name wins, and the shared flag keeps its own
  // DefValue.
  if (flags_.contains(f->Name)) return;
  flags_[f->Name] = std::move(f);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(std::string_view shorthand) const {
  // An empty shorthand never matches, so flags without one are not found through "".
  if (shorthand.empty()) return nullptr;
  // Linear scan in name order; if two flags share a shorthand, the first by name is returned.
  for (const auto& [name, f] : flags_) {
    if (f->Shorthand == shorthand) return f.get();
  }
  return nullptr;
}

bool FlagSet::Has(const Flag* f) const {
  // Pointer identity: true only when this set holds this very object, not just a flag of the same
  // name.
  const Flag* mine = Lookup(f->Name);
  return mine == f;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->Changed;
}

Error FlagSet::Set(std::string_view name, std::string_view text) {
  Flag* f = Lookup(name);
  if (f == nullptr) return Error::New(fmt::format("no such flag --{}", name));
  return f->Set(text);
}

bool FlagSet::HasChangedFlags() const {
  return std::any_of(flags_.begin(), flags_.end(),
                     [](const auto& kv) { return kv.second->Changed; });
}

std::vector<std::shared_ptr<Flag>> FlagSet::Sorted() const {
  std::vector<std::shared_ptr<Flag>> out;
  out.reserve(flags_.size());
  // The map is already ordered by name, so copying it in order gives the sorted list.
  for (const auto& [name, f] : flags_) out.push_back(f);
  return out;
}

std::string FlagSet::FlagUsagesWrapped(size_t cols) const {
  struct Row {
    std::string left;
    std::string help;
  };
  std::vector<Row> rows;
  size_t width = 0;
  for (const auto& [name, f] : flags_) {
    Row r;
    // Six blanks stand where "  -c, " would be, so every "--" lines up whether or not a shorthand
    // exists.
    r.left = f->Shorthand.empty() ? fmt::format("      --{}", f->Name)
                                  : fmt::format("  -{}, --{}", f->Shorthand, f->Name);
    if (std::string type = f->TypeName(); !type.empty()) r.left += " " + type;
    r.help = f->Usage;
    if (!f->DefaultIsZero()) {
      // String defaults are quoted; other types show their default text as it stands.
      r.help += std::holds_alternative<std::string*>(f->target_)
                    ? fmt::format(" (default {})", Quote(f->DefValue))
                    : fmt::format(" (default {})", f->DefValue);
    }
    // The column width is measured in bytes, not display columns.
    width = std::max(width, r.left.size());
    rows.push_back(std::move(r));
  }
  // The help column starts three blanks after the widest name; it is only
  // wrapped when a useful width is left for it.
  const size_t column = width + 3;
  // With the widest left part at 21 bytes the help column is 24; at cols 80 the help wraps at 56,
  // while at cols 40 (not above 48) it is not wrapped at all.
  const size_t help_width = cols > column + 24 ? cols - column : 0;
  std::string out;
  for (const Row& r : rows) {
    if (!out.empty()) out += '\n';
    out += r.left;
    // Every left part is padded to the column, leaving at least three blanks before the help.
    out.append(column - r.left.size(), ' ');
    if (help_width == 0) {
      out += r.help;
      continue;
    }
    std::vector<std::string> lines = WrapText(r.help, help_width);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Continuation lines of a wrapped help text are indented to the help column.
      if (i > 0) {
        out += '\n';
        out.append(column, ' ');
      }
      out += lines[i];
    }
  }
  return out;
}

}  // namespace velkor::platform::cli
