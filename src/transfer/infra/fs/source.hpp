// Source: the SourcePort of a local folder. Lists the files below a root
// folder as objects (with their MD5), opens them for reading, and answers the
// version, object-lock and clock questions as a plain file system can.
//
// Every file system access goes through the platform wrappers it is given;
// every key is turned into a path by KeyPath. Ownership: shares the wrappers.
// Thread-safety: nothing changes after construction; List, Open and the rest
// may run from many tasks at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/crypto/md5.hpp"
#include "platform/fs/io.hpp"
#include "platform/fs/path.hpp"
#include "platform/os/os.hpp"
#include "transfer/domain/ports/endpoint.hpp"

namespace velkor::fs {

class Source : public ports::SourcePort {
 public:
  Source(std::string root, std::shared_ptr<platform::fs::PathAdapter> paths,
         std::shared_ptr<platform::crypto::CryptoAdapter> crypto,
         std::shared_ptr<platform::os::Adapter> os, std::shared_ptr<platform::fs::IoAdapter> io);

  Error CheckAccess(const Context& ctx) override;
  // Always empty: files carry no lock settings.
  Result<ports::ObjectLockInfo> GetObjectLock(const Context& ctx, const std::string& key,
                                              const std::string& version_id) override;
  // Walks the root in lexical order per folder (links not followed), from
  // after in.StartAfter, keeping keys that in.MatchExpr finds; reads every
  // listed file once for its MD5.
  Error List(const Context& ctx, const ports::ListInput& in,
             Chan<ports::ObjectHeader>& out) override;
  // A range counts when given with Start not 0 or End 0 or more; an End of 0
  // or less then reads to the end of the file.
  Result<ports::OpenedObject> Open(const Context& ctx, const std::string& key,
                                   std::optional<ports::ByteRange> range) override;
  // ErrVersioningNotSupported.
  Result<ports::OpenedObject> OpenVersion(const Context& ctx, const std::string& key,
                                          const std::string& version_id,
                                          std::optional<ports::ByteRange> range) override;
  // ErrVersioningNotSupported.
  Result<Instant> ServerTime(const Context& ctx) override;

 private:
  std::string root_;
  std::shared_ptr<platform::fs::PathAdapter> paths_;
  std::shared_ptr<platform::crypto::CryptoAdapter> crypto_;
  std::shared_ptr<platform::os::Adapter> os_;
  std::shared_ptr<platform::fs::IoAdapter> io_;
};

// Checks that every part is given ("root path is required", ...).
Result<std::shared_ptr<Source>> NewSource(std::string root,
                                          std::shared_ptr<platform::fs::PathAdapter> paths,
                                          std::shared_ptr<platform::crypto::CryptoAdapter> crypto,
                                          std::shared_ptr<platform::os::Adapter> os,
                                          std::shared_ptr<platform::fs::IoAdapter> io);

}  // namespace velkor::fs
