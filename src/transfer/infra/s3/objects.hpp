// What the S3 source and destination share: how object attributes become
// header fields, how the checksum sidecar of a multipart object is read back,
// and which S3 errors mean "no object-lock settings".
//
// Thread-safety: free functions without state.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/s3/adapters.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::s3 {

// The ETag without surrounding double quotes.
std::string TrimETag(std::string_view etag);

// Whether an ETag is that of a multipart upload (not the content's MD5).
bool IsMultipartETag(std::string_view etag);

// User metadata (names lower-cased, empty names dropped) plus the content
// type under "content-type" when it is set. Empty when there is neither.
ports::StringMap BuildMetadata(const platform::s3::StringMap& user_metadata,
                               const std::string& content_type);

// The MD5 text of a plain sidecar object: one read of at most 128 bytes that
// must also reach the end of the object, trimmed. Anything else (no sidecar,
// a failed read, a longer body) gives "".
std::string ReadSidecarMd5(const Context& ctx, platform::s3::S3ClientAdapter& client,
                           const std::string& bucket, const std::string& sidecar_name);

// The errors by which S3 says an object or bucket has no lock settings.
bool IsNoLockConfiguration(const Error& err);

}  // namespace velkor::s3
