/*
 * Supplies the default Mutex: a shared MutexAdapter around a non-reentrant std::mutex.
 */
#include "platform/concurrency/mutex.hpp"

namespace velkor::concurrency {

std::shared_ptr<Mutex> NewMutex() { return std::make_shared<MutexAdapter>(); }

}  // namespace velkor::concurrency
