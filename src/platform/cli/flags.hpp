// GNU-style command-line flags: long names ("--name value", "--name=value"),
// optional one-letter short names ("-n value", "-nvalue", "-abc" for bools).
//
// A Flag is bound to a variable that the caller owns; registering it writes
// the default into that variable, so several registrations of one variable
// (one per command) each leave their own default until a command runs.
// A FlagSet holds shared Flag objects: a persistent flag of a parent is the
// same object in every child's set, so "was it given" and a changed help text
// show wherever the flag is seen.
//
// Thread-safety: none; a command line is parsed on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"

namespace velkor::platform::cli {

class Flag {
 public:
  using Target = std::variant<bool*, std::string*, std::vector<std::string>*, int*, int64_t*,
                              double*, Duration*>;

  Flag(std::string name, std::string shorthand, std::string usage, Target target);

  std::string Name;
  std::string Shorthand;  // one letter or empty
  std::string Usage;      // the help text
  std::string DefValue;   // the default as text, taken at registration
  bool Changed = false;   // given on the command line or set from text

  bool IsBool() const { return std::holds_alternative<bool*>(target_); }
  // The value's type name as help shows it ("string", "int", "duration", ...;
  // empty for a bool).
  std::string TypeName() const;
  // The current value as text.
  std::string ValueString() const;
  // Parses `text` into the bound variable and marks the flag given. A
  // repeatable flag replaces its default on the first set and appends after.
  // The error reads: invalid argument "<text>" for "<flag>" flag: <reason>.
  Error Set(std::string_view text);

 private:
  bool DefaultIsZero() const;
  friend class FlagSet;

  Target target_;
};

class FlagSet {
 public:
  void BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  void StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                 std::string usage);
  void StringArrayVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                      std::vector<std::string> def, std::string usage);
  void IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage);
  void Int64Var(int64_t* p, std::string name, std::string shorthand, int64_t def,
                std::string usage);
  void Float64Var(double* p, std::string name, std::string shorthand, double def,
                  std::string usage);
  void DurationVar(Duration* p, std::string name, std::string shorthand, Duration def,
                   std::string usage);

  // Adds an existing flag (shared); nothing when the name is taken.
  void AddFlag(std::shared_ptr<Flag> f);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand) const;
  bool Has(const Flag* f) const;
  // Whether the named flag exists and was given.
  bool Changed(std::string_view name) const;
  // Sets the named flag from text, exactly as if it had been typed.
  Error Set(std::string_view name, std::string_view text);
  bool HasChangedFlags() const;
  bool Empty() const { return flags_.empty(); }

  // The flags sorted by name.
  std::vector<std::shared_ptr<Flag>> Sorted() const;
  // One line per flag ("  -f, --config string   help (default ...)"), help
  // texts aligned in one column and wrapped at `cols`; no final line feed.
  std::string FlagUsagesWrapped(size_t cols) const;

 private:
  void Add(std::shared_ptr<Flag> f);

  std::map<std::string, std::shared_ptr<Flag>, std::less<>> flags_;
};

}  // namespace velkor::platform::cli
