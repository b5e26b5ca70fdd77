// The mutex the progress tracker is guarded by, behind an interface so the
// composition root decides what it is.
#pragma once

#include <memory>
#include <mutex>

namespace velkor::concurrency {

class Mutex {
 public:
  virtual ~Mutex() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// A plain, non-reentrant mutex.
class MutexAdapter : public Mutex {
 public:
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }

 private:
  std::mutex mu_;
};

std::shared_ptr<Mutex> NewMutex();

// RAII for Mutex.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace velkor::concurrency
