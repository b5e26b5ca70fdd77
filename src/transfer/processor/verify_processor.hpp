// VerifyProcessor checks one copied object: it reads the object's checksum
// sidecar from the destination, computes the MD5 of the content the
// destination now holds, compares the two and records the outcome in the
// row's "verified" column.
//
// The request and in-flight limits of VerifyDeps are totals for the whole
// verification: the processor builds one limiter set per verification run
// (run id and settings) on first use, bound to that call's context, and
// shares it with every verifying task.
//
// Thread-safety: Process may be called from many verifying tasks at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "transfer/domain/model/worker.hpp"

namespace velkor::processor {

// What the verify use case calls; never fails, every failure is an "error"
// outcome.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual model::VerifyResult Process(const Context& ctx, const model::VerifyDeps& deps,
                                      const model::Task& task, const std::string& thread) = 0;
};

class VerifyProcessor : public Verifier {
 public:
  model::VerifyResult Process(const Context& ctx, const model::VerifyDeps& deps,
                              const model::Task& task, const std::string& thread) override;

 private:
  struct Limiters {
    std::string RunID;
    double TargetRPS = 0;
    int MaxInflight = 0;
    std::shared_ptr<ratelimit::RPS> RPS;
    std::shared_ptr<ratelimit::Inflight> Inflight;
  };
  std::shared_ptr<Limiters> LimitersFor(const Context& ctx, const model::VerifyDeps& deps);

  std::mutex mu_;
  std::shared_ptr<Limiters> limiters_;
};

}  // namespace velkor::processor
