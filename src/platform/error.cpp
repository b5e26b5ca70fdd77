/*
 * Builds and inspects immutable error nodes. New and WithCause make fresh nodes, Wrap and Join
 * compose texts and cause lists, and Is walks the cause tree depth first, comparing node
 * addresses. A null Error has no node, so Text and Causes answer for it from shared empty statics
 * instead of allocating.
 */
#include "platform/error.hpp"

namespace velkor {

namespace {
const std::string& EmptyText() {
  // Never freed, so the returned reference stays valid throughout shutdown.
  static const std::string* s = new std::string();
  return *s;
}
const std::vector<Error>& NoCauses() {
  static const std::vector<Error>* v = new std::vector<Error>();
  return *v;
}
}  // namespace

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::WithCause(std::string text, Error cause) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  // A null cause is not recorded, so Causes() stays empty.
  if (cause) n->causes.push_back(std::move(cause));
  return Error(std::move(n));
}

const std::string& Error::Text() const { return node_ ? node_->text : EmptyText(); }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : NoCauses(); }

Error Wrap(Error cause, std::string_view context) {
  if (!cause) return Error();
  std::string text;
  // The 2 covers ": ", so Wrap of "no such file" with context "open a" gives "open a: no such
  // file".
  text.reserve(context.size() + 2 + cause.Text().size());
  text.append(context).append(": ").append(cause.Text());
  return Error::WithCause(std::move(text), std::move(cause));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (Error& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  // Even a single kept error gets a new node holding it as a cause.
  if (kept.empty()) return Error();
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(kept[i].Text());
  }
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  n->causes = std::move(kept);
  return Error(std::move(n));
}

bool Is(const Error& err, const Error& target) {
  // Two null errors match; a null and a non-null error never do.
  if (!err || !target) return !err && !target;
  if (err.node_ == target.node_) return true;
  for (const Error& c : err.node_->causes) {
    if (Is(c, target)) return true;
  }
  return false;
}

}  // namespace velkor
