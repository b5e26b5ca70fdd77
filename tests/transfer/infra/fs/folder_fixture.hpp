// The real platform wrappers as the composition root hands them to the
// folder endpoints, for tests on real temp folders.
#pragma once

#include <memory>

#include "platform/crypto/md5.hpp"
#include "platform/fs/io.hpp"
#include "platform/fs/path.hpp"
#include "platform/os/os.hpp"

namespace velkor::fs {

struct RealAdapters {
  std::shared_ptr<platform::fs::PathAdapter> paths =
      std::make_shared<platform::fs::FilepathAdapterImpl>();
  std::shared_ptr<platform::os::Adapter> os = std::make_shared<platform::os::AdapterImpl>();
  std::shared_ptr<platform::fs::IoAdapter> io = std::make_shared<platform::fs::IoAdapterImpl>();
  std::shared_ptr<platform::crypto::CryptoAdapter> crypto =
      std::make_shared<platform::crypto::CryptoAdapterImpl>();
};

}  // namespace velkor::fs
