// Endpoint texts and per-side flag groups turned into endpoint settings, and
// the --version-mode and --match values parsed. Every function returns the
// first error it meets and prints nothing.
#pragma once

#include <optional>
#include <string>

#include "cmd/root.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "transfer/application/di/bootstrap.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::cmd {

// A parsed endpoint text: kind "s3" (bucket, prefix) or "local" (absolute
// root).
struct parsedEndpoint {
  std::string Kind;
  std::string Root;
  std::string Bucket;
  std::string Prefix;
};

// "s3://bucket/prefix" (or "s3:///bucket/prefix"), "file://..." or a text
// without "://" (a local path); any other scheme is refused.
Result<parsedEndpoint> parseEndpointURI(const std::string& text);

// Kind "local" with the path made absolute ("~" expanded, cleaned).
Result<parsedEndpoint> newLocalEndpoint(const std::string& path);

// The side's credential mode: as given, else "static" with both keys, else
// "auto".
std::string resolveAuthMode(const endpointFlags& f);

// Checks that an S3 side has the flags its credential mode needs. `side` is
// "source" or "destination".
Error validateS3Flags(const endpointFlags& f, const std::string& side);

// The side's settings for the composition root; Override and SkipTags stay
// false.
Result<di::EndpointConfig> buildEndpointConfig(const endpointFlags& f, const std::string& side);

// Absent for the latest versions only.
Result<std::optional<ports::VersionFilter>> parseVersionMode(const std::string& text);

// "12h", "1h30m", "30d", "1.5d", "2w"; the span must be positive.
Result<Duration> parseRelativeDuration(const std::string& text);

// The trimmed expression (empty: no filter), checked to compile as RE2.
Result<std::string> parseMatchExpr(const std::string& text);

}  // namespace velkor::cmd
