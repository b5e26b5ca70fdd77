// The compare policy decides whether an object already at the destination (or
// recorded by an earlier pass) is the same as the source object; the skip list
// excludes keys from a run. Built once per run; immutable and safe to share.
#pragma once

#include <re2/re2.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/text_type.hpp"

namespace velkor::value {

using ComparePolicy = TextType<struct ComparePolicyTag>;
inline const ComparePolicy kPolicySizeETag{"size,etag"};
inline const ComparePolicy kPolicySizeMtime{"size,mtime"};

class PolicyComparator {
 public:
  virtual ~PolicyComparator() = default;
  // Times are signed nanoseconds since the Unix epoch; an empty MD5 or ETag
  // means the value is missing.
  virtual bool Equal(int64_t src_size, const std::string& src_etag, int64_t src_mtime,
                     const std::string& src_md5, int64_t dst_size, const std::string& dst_etag,
                     int64_t dst_mtime, const std::string& dst_md5) const = 0;
  virtual bool IsSkip(const std::string& key) const = 0;
};

class PolicyComparatorImpl : public PolicyComparator {
 public:
  bool Equal(int64_t src_size, const std::string& src_etag, int64_t src_mtime,
             const std::string& src_md5, int64_t dst_size, const std::string& dst_etag,
             int64_t dst_mtime, const std::string& dst_md5) const override;
  bool IsSkip(const std::string& key) const override;

  ComparePolicy Policy;           // normalised
  std::vector<std::string> Skip;  // plain suffix entries, in order

 private:
  friend Result<std::shared_ptr<PolicyComparatorImpl>> NewPolicyComparator(
      const std::string& policy, const std::vector<std::string>& skip);
  std::vector<std::shared_ptr<const re2::RE2>> skipRegex_;
};

// Parses the policy ("size,etag" or "size,mtime", trimmed, any case) and the
// skip entries ("regex:..." or "re:..." are patterns, anything else a suffix).
Result<std::shared_ptr<PolicyComparatorImpl>> NewPolicyComparator(
    const std::string& policy, const std::vector<std::string>& skip);

}  // namespace velkor::value
