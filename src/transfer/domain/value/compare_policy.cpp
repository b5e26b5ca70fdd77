/*
 * Builds a comparator from a policy name and skip entries, then answers two questions per object.
 * IsSkip tries the skip patterns first and then the plain suffixes. Equal compares size and mtime
 * under "size,mtime". Under "size,etag" it needs equal sizes, then accepts any matching MD5 or
 * ETag pair, including one-part multipart forms, and finally falls back to mtime or to ETag
 * equality.
 */
#include "transfer/domain/value/compare_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/quote.hpp"
#include "platform/strings.hpp"

namespace velkor::value {

namespace {

// rfind starting at position 0 only tests the start, e.g. "re:x" has prefix "re:".
bool HasPrefix(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

bool HasSuffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A one-part multipart ETag ("<md5>-1") or a part-count-first one ("1-<md5>")
// counts as the plain MD5. Quotes are not stripped; case matters.
bool matchesETagMd5(const std::string& e, const std::string& m) {
  if (e.empty() || m.empty()) return false;
  // For example, "abc-1" against "abc" leaves 3 characters, equal to m's size, so it matches.
  if (HasSuffix(e, "-1") && e.compare(0, e.size() - 2, m) == 0 && e.size() - 2 == m.size()) {
    return true;
  }
  if (HasPrefix(e, "1-") && e.size() - 2 == m.size() && e.compare(2, std::string::npos, m) == 0) {
    return true;
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<PolicyComparatorImpl>> NewPolicyComparator(
    const std::string& policy, const std::vector<std::string>& skip) {
  // " Size,ETag " normalises to "size,etag"; the error quotes the text as given.
  std::string p = ToLowerASCII(TrimSpace(policy));
  if (p != kPolicySizeETag.str() && p != kPolicySizeMtime.str()) {
    return Fail(Error::New(fmt::format("unsupported compare policy {}", Quote(policy))));
  }
  auto c = std::make_shared<PolicyComparatorImpl>();
  c->Policy = ComparePolicy(p);
  for (const std::string& entry : skip) {
    std::string pattern;
    // The prefix is stripped before compiling: 6 characters for "regex:", 3 for "re:".
    if (HasPrefix(entry, "regex:")) {
      pattern = entry.substr(6);
    } else if (HasPrefix(entry, "re:")) {
      pattern = entry.substr(3);
    } else {
      c->Skip.push_back(entry);
      continue;
    }
    RE2::Options opts;
    // Compile errors are not logged, only returned; the first bad pattern fails the whole build.
    opts.set_log_errors(false);
    auto re = std::make_shared<const RE2>(pattern, opts);
    if (!re->ok()) {
      return Fail(Error::New(re->error()));
    }
    c->skipRegex_.push_back(std::move(re));
  }
  return c;
}

bool PolicyComparatorImpl::IsSkip(const std::string& key) const {
  for (const auto& re : skipRegex_) {
    // A partial match means an unanchored pattern can hit anywhere in the key.
    if (RE2::PartialMatch(key, *re)) return true;
  }
  for (const std::string& suffix : Skip) {
    if (HasSuffix(key, suffix)) return true;
  }
  return false;
}

bool PolicyComparatorImpl::Equal(int64_t src_size, const std::string& src_etag, int64_t src_mtime,
                                 const std::string& src_md5, int64_t dst_size,
                                 const std::string& dst_etag, int64_t dst_mtime,
                                 const std::string& dst_md5) const {
  if (Policy == kPolicySizeMtime) return src_size == dst_size && src_mtime == dst_mtime;
  if (Policy != kPolicySizeETag) return false;
  if (src_size != dst_size) return false;
  // Two missing values never count as a match.
  auto same = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && a == b;
  };
  if (same(src_md5, dst_md5) || same(src_etag, dst_md5) || same(src_md5, dst_etag) ||
      matchesETagMd5(src_etag, dst_md5) || matchesETagMd5(dst_etag, src_md5) ||
      matchesETagMd5(src_etag, dst_etag) || matchesETagMd5(dst_etag, src_etag) ||
      matchesETagMd5(src_md5, dst_md5) || matchesETagMd5(dst_md5, src_md5)) {
    return true;
  }
  // With no checksum match and an ETag missing on either side, mtime decides. Same size, no ETags
  // and the same mtime count as equal.
  if (src_etag.empty() || dst_etag.empty()) return src_mtime == dst_mtime;
  return src_etag == dst_etag;
}

}  // namespace velkor::value
