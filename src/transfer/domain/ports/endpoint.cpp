/*
 * Holds the shared sentinel errors, the listing error that carries a resume position, and the
 * rules for null versions and checksum sidecar names. Each sentinel is built once, on first use,
 * and is then returned by reference, so callers compare against a single object.
 */
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::ports {

namespace {
const Error& Sentinel(const char* text) {
  // Leaked on purpose: sentinels live for the whole process.
  return *new Error(Error::New(text));
}
}  // namespace

Error NewErrList(Error cause, ListInput resume_from) {
  // The text is read here because `cause` is moved into the payload below.
  std::string text = cause.Text();
  std::vector<Error> causes;
  // A null cause adds no entry to the cause chain.
  if (cause) causes.push_back(cause);
  return Error::Typed(ErrList{std::move(cause), std::move(resume_from)}, std::move(text),
                      std::move(causes));
}

const Error& ErrDestinationExists() {
  static const Error& e = Sentinel("destination object already exists");
  return e;
}

const Error& ErrMultipartNotSupported() {
  static const Error& e = Sentinel("multipart not supported for filesystem");
  return e;
}

const Error& ErrVersioningNotSupported() {
  static const Error& e = Sentinel("versioning not supported by this adapter");
  return e;
}

const Error& ErrSecretNotFound() {
  static const Error& e = Sentinel("not found");
  return e;
}

const Error& ErrNoSuchUpload() {
  static const Error& e = Sentinel("no such upload");
  return e;
}

bool IsVersioned(const std::optional<VersionFilter>& filter) {
  return filter.has_value() && filter->Mode != "latest";
}

bool IsNullVersion(const std::string& version_id) {
  return version_id.empty() || version_id == "null";
}

std::string ChecksumKey(const std::string& key) { return key + ".md5"; }

std::string VersionedChecksumKey(const std::string& key, const std::string& version_id) {
  // For example, key "a/b" with version "" or "null" gives "a/b.md5".
  if (IsNullVersion(version_id)) return ChecksumKey(key);
  // For example, key "a/b" with version "v1" gives "a/b.v.v1.md5".
  return key + ".v." + version_id + ".md5";
}

}  // namespace velkor::ports
