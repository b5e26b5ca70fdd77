// TextType<Tag>: a distinct text type (Go's `type X string`). Values outside
// the known words are kept as they are, so a reader can tell "none of them"
// without losing the text.
#pragma once

#include <compare>
#include <ostream>
#include <string>
#include <string_view>

namespace velkor {

template <class Tag>
class TextType {
 public:
  TextType() = default;
  explicit TextType(std::string_view v) : v_(v) {}
  explicit TextType(std::string v) : v_(std::move(v)) {}
  explicit TextType(const char* v) : v_(v) {}

  const std::string& str() const { return v_; }
  bool empty() const { return v_.empty(); }

  friend bool operator==(const TextType&, const TextType&) = default;
  friend auto operator<=>(const TextType&, const TextType&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TextType& t) { return os << t.v_; }

 private:
  std::string v_;
};

}  // namespace velkor
