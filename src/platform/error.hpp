// Errors are values. An Error is a cheap, copyable handle to an immutable node
// holding the full message text, zero or more causes and an optional typed
// payload. A default-constructed Error means "no error".
//
// Identity matters: Is() compares nodes by address, so a sentinel is a function
// returning one static Error (no static-initialisation order problems), and a
// wrapped sentinel is still found anywhere in the cause tree.
//
// Thread-safety: Error values are immutable and may be shared freely.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace velkor {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new leaf error with the given text.
  static Error New(std::string text);
  // An error with its own full text that keeps `cause` reachable (Go's
  // fmt.Errorf with %w somewhere in the format).
  static Error WithCause(std::string text, Error cause);
  // A node carrying a typed payload, found again by As<T>(). `text` is the full
  // message; `causes` stay reachable through Is/As.
  template <class T>
  static Error Typed(T payload, std::string text, std::vector<Error> causes = {});

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full message ("" for no error).
  const std::string& Text() const;
  const std::vector<Error>& Causes() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = typeid(void);
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

  std::shared_ptr<const Node> node_;

  friend bool Is(const Error& err, const Error& target);
  friend Error Join(std::vector<Error> errs);
  template <class T>
  friend const T* As(const Error& err);
};

template <class T>
using Result = std::expected<T, Error>;

// "context: <cause text>", cause reachable. A null cause gives a null error.
Error Wrap(Error cause, std::string_view context);
// Joins the non-null errors; their texts joined by "\n". All null → null.
Error Join(std::vector<Error> errs);
// Whether `target` is `err` or anywhere in its cause tree (depth first).
bool Is(const Error& err, const Error& target);
// The first typed payload of type T in the cause tree, or nullptr.
template <class T>
const T* As(const Error& err);

// Unexpected value for Result<T> returns: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// ---- implementation of the templates ----

template <class T>
Error Error::Typed(T payload, std::string text, std::vector<Error> causes) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->causes = std::move(causes);
  n->payload = std::make_shared<const T>(std::move(payload));
  n->payload_type = typeid(T);
  return Error(std::move(n));
}

template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (err.node_->payload_type == typeid(T)) {
    return static_cast<const T*>(err.node_->payload.get());
  }
  for (const Error& c : err.node_->causes) {
    if (const T* found = As<T>(c)) return found;
  }
  return nullptr;
}

}  // namespace velkor
