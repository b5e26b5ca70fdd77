// MultipartProcessor copies one large object as a resumable multipart upload.
// The session (upload id and part size) lives on the object's row, so a
// failed task or an interrupted run continues it: parts already at the
// destination are not sent again, but they are read once more from the
// source so the whole object's MD5 (the sidecar) covers every byte, and a
// listed part whose MD5 ETag no longer matches the source is sent again.
// Once the upload is complete its session is cleared from the row.
//
// Thread-safety: keeps no state between calls; one value serves every worker.
// The parts of one object are uploaded one after another by its worker.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "transfer/domain/model/worker.hpp"

namespace velkor::processor {

inline constexpr int64_t kMinPartSize = 5LL * 1024 * 1024;
inline constexpr int64_t kMaxPartSize = 5LL * 1024 * 1024 * 1024;
inline constexpr int64_t kMaxParts = 10'000;

// ceil(size / 10,000), kept between 5 MiB and 5 GiB.
int64_t CalculatePartSize(int64_t size);
// ceil(size / part size); 0 for an empty object.
int32_t TotalParts(int64_t size, int64_t part_size);

// Whether an error says the destination does not know the upload (it was
// completed, aborted or has expired).
bool IsNoSuchUpload(const Error& err);

class MultipartProcessor : public model::TaskProcessor {
 public:
  Result<model::ProcessResult> Process(const Context& ctx, const model::WorkerDeps& deps,
                                       const model::Task& task, const model::RateLimiters& limiters,
                                       const std::string& thread) override;
};

}  // namespace velkor::processor
