/*
 * Implements the stream helpers: Copy through one heap buffer, a length-limited reader over an
 * adapter's file, and a fan-out writer. MultiWriter unpacks any MultiWriterImpl it is given into
 * that writer's own list, so nested fan-outs become one flat list walked in a single pass.
 * Returned objects keep raw pointers to the writers and the file.
 */
#include "platform/fs/io.hpp"

namespace velkor::platform::fs {

namespace {

class MultiWriterImpl : public Writer {
 public:
  explicit MultiWriterImpl(std::vector<Writer*> writers) : writers_(std::move(writers)) {}

  IoResult Write(std::span<const char> buf) override {
    for (Writer* w : writers_) {
      IoResult r = w->Write(buf);
      if (r.err) return r;
      // A writer that takes fewer bytes without an error still stops the chain, and later writers
      // never see this buffer.
      if (r.n != buf.size()) return {r.n, ErrShortWrite()};
    }
    return {buf.size(), Error()};
  }

  const std::vector<Writer*>& writers() const { return writers_; }

 private:
  std::vector<Writer*> writers_;
};

// Reads nothing: the limit reader of an adapter without a file.
class InvalidReader : public Reader {
 public:
  IoResult Read(std::span<char>) override { return {0, os::ErrInvalid()}; }
};

}  // namespace

Result<int64_t> IoAdapterImpl::Copy(Writer& dst, Reader& src) {
  // Not zero-filled: clearing a large buffer would cost more than copying a
  // small file.
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  return CopyBuffer(dst, src, std::span<char>(buf.get(), kCopyBufferSize));
}

std::unique_ptr<Reader> IoAdapterImpl::LimitReader(FileAdapter& file, int64_t n) {
  // The factory adapter has no file, so it gets a reader whose every read fails.
  if (file.File() == nullptr) return std::make_unique<InvalidReader>();
  return std::make_unique<velkor::LimitReader>(*file.File(), n);
}

std::unique_ptr<Writer> IoAdapterImpl::MultiWriter(const std::vector<Writer*>& writers) {
  std::vector<Writer*> flat;
  for (Writer* w : writers) {
    // Unpacking one level suffices because every MultiWriterImpl built here already holds a flat
    // list.
    if (auto* multi = dynamic_cast<MultiWriterImpl*>(w)) {
      flat.insert(flat.end(), multi->writers().begin(), multi->writers().end());
    } else {
      flat.push_back(w);
    }
  }
  return std::make_unique<MultiWriterImpl>(std::move(flat));
}

}  // namespace velkor::platform::fs
