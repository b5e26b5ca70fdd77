/*
 * Wraps os::File in FileAdapterImpl. The free functions open or create a file and hand its
 * ownership to a new adapter; the members forward to the held file and report an error when there
 * is none. Create and Open ignore the adapter's own file, so the default file-less adapter serves
 * as a factory.
 */
#include "platform/fs/file.hpp"

#include <fcntl.h>

namespace velkor::platform::fs {

Result<std::unique_ptr<FileAdapter>> OpenFileAdapter(const std::string& path) {
  auto f = os::File::OpenFile(path, O_RDONLY);
  if (!f) return Fail(f.error());
  return std::make_unique<FileAdapterImpl>(std::move(*f));
}

Result<std::unique_ptr<FileAdapter>> CreateFileAdapter(const std::string& path) {
  auto f = os::File::OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (!f) return Fail(f.error());
  return std::make_unique<FileAdapterImpl>(std::move(*f));
}

Error FileAdapterImpl::Close() {
  if (!file_) return os::ErrInvalid();
  return file_->Close();
}

Result<std::unique_ptr<FileAdapter>> FileAdapterImpl::Create(const std::string& path) {
  return CreateFileAdapter(path);
}

Result<std::unique_ptr<FileAdapter>> FileAdapterImpl::Open(const std::string& path) {
  return OpenFileAdapter(path);
}

Result<int64_t> FileAdapterImpl::Seek(int64_t offset, Whence whence) {
  if (!file_) return Fail(os::ErrClosed());
  return file_->Seek(offset, whence);
}

Result<os::FileInfo> FileAdapterImpl::Stat() {
  if (!file_) return Fail(os::ErrClosed());
  return file_->Stat();
}

}  // namespace velkor::platform::fs
