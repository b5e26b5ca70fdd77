/*
 * Implements a folder as the source of transfers. List walks the root and turns each file's path,
 * relative to the root, into a slash-separated key. It skips keys up to and including StartAfter,
 * filters them by an optional RE2 pattern, hashes each file and sends its header on the output
 * channel. Open resolves a key through KeyPath and opens the file. For a byte range it seeks and
 * wraps the file in a limited reader, inside a FileBody whose Close closes the file.
 */
#include "transfer/infra/fs/source.hpp"

#include <re2/re2.h>

#include "platform/quote.hpp"
#include "transfer/infra/fs/key_path.hpp"

namespace velkor::fs {

namespace {

// The body of an opened file: the file itself, or a limited reader over it.
// Closing it closes the file.
class FileBody : public ReadCloser {
 public:
  FileBody(std::unique_ptr<platform::fs::FileAdapter> file, std::unique_ptr<Reader> limited)
      : file_(std::move(file)), limited_(std::move(limited)) {}

  // When no range was asked for, limited_ is null and reads go straight to the file.
  IoResult Read(std::span<char> buf) override {
    if (limited_) return limited_->Read(buf);
    return file_->File()->Read(buf);
  }
  Error Close() override { return file_->Close(); }

 private:
  std::unique_ptr<platform::fs::FileAdapter> file_;
  // Members are destroyed in reverse order, so limited_ goes before the file it reads from.
  std::unique_ptr<Reader> limited_;  // reads file_; declared after it
};

}  // namespace

Source::Source(std::string root, std::shared_ptr<platform::fs::PathAdapter> paths,
               std::shared_ptr<platform::crypto::CryptoAdapter> crypto,
               std::shared_ptr<platform::os::Adapter> os,
               std::shared_ptr<platform::fs::IoAdapter> io)
    : root_(std::move(root)),
      paths_(std::move(paths)),
      crypto_(std::move(crypto)),
      os_(std::move(os)),
      io_(std::move(io)) {}

Result<std::shared_ptr<Source>> NewSource(std::string root,
                                          std::shared_ptr<platform::fs::PathAdapter> paths,
                                          std::shared_ptr<platform::crypto::CryptoAdapter> crypto,
                                          std::shared_ptr<platform::os::Adapter> os,
                                          std::shared_ptr<platform::fs::IoAdapter> io) {
  if (root.empty()) return Fail(Error::New("root path is required"));
  if (!paths) return Fail(Error::New("path adapter is required"));
  // Unlike the sink, the source requires crypto, because List hashes every file.
  if (!crypto) return Fail(Error::New("crypto adapter is required"));
  if (!os) return Fail(Error::New("os adapter is required"));
  if (!io) return Fail(Error::New("io adapter is required"));
  return std::make_shared<Source>(std::move(root), std::move(paths), std::move(crypto),
                                  std::move(os), std::move(io));
}

Error Source::CheckAccess(const Context&) {
  // This only checks that the root can be stat'ed; it does not check that the root is a folder.
  if (auto info = os_->Stat(root_); !info) {
    return Error::WithCause(
        "cannot access source path " + Quote(root_) + ": " + info.error().Text(), info.error());
  }
  return Error();
}

Result<ports::ObjectLockInfo> Source::GetObjectLock(const Context&, const std::string&,
                                                    const std::string&) {
  return ports::ObjectLockInfo{};
}

Error Source::List(const Context& ctx, const ports::ListInput& in, Chan<ports::ObjectHeader>& out) {
  std::unique_ptr<RE2> match;
  if (!in.MatchExpr.empty()) {
    // With RE2::Quiet the parse error is not logged, and its text is returned to the caller
    // instead.
    match = std::make_unique<RE2>(in.MatchExpr, RE2::Quiet);
    if (!match->ok()) {
      return Error::New("error parsing regexp: " + match->error() + ": " + Quote(in.MatchExpr));
    }
  }
  // skipping stays true through every key until one equals StartAfter exactly, and that key is
  // skipped as well. If no key equals it, nothing is sent.
  bool skipping = !in.StartAfter.empty();
  return paths_->WalkDir(root_,
                         [&](const std::string& path, const platform::fs::DirEntry* entry,
                             const Error& walk_err) -> Error {
                           // A walk error ends the whole listing rather than skipping the entry.
                           if (walk_err) return walk_err;
                           if (entry->IsDir()) return Error();
                           if (ctx.Done()) return ctx.Err();
                           auto info = entry->Info();
                           if (!info) return info.error();
                           auto rel = paths_->Rel(root_, path);
                           // If Rel fails, the entry's bare name becomes the key. ToSlash makes
                           // keys use '/' whatever the local separator is.
                           const std::string key = paths_->ToSlash(rel ? *rel : entry->Name());
                           if (skipping) {
                             if (key == in.StartAfter) skipping = false;
                             return Error();
                           }
                           // PartialMatch lets the pattern match anywhere in the key, so "txt"
                           // selects "a/b.txt"; ^ and $ are needed to match the whole key.
                           if (match && !RE2::PartialMatch(key, *match)) return Error();
                           // Hashing comes after the filters, so skipped and unmatched files are
                           // never read.
                           auto md5 = crypto_->ComputeMD5(path);
                           if (!md5) return md5.error();
                           ports::ObjectHeader header;
                           header.Key = key;
                           header.Size = info->Size;
                           header.ETag = *md5;
                           header.Md5 = std::move(*md5);
                           header.ModTime = info->ModTime;
                           header.StorageClass = "FS";
                           // Send fails when the context ends or the channel is closed. The two
                           // cases are told apart so that a cancellation reports the context's
                           // error.
                           if (!out.Send(ctx, std::move(header))) {
                             if (ctx.Done()) return ctx.Err();
                             return Error::New("list: output queue closed");
                           }
                           return Error();
                         });
}

Result<ports::OpenedObject> Source::Open(const Context& ctx, const std::string& key,
                                         std::optional<ports::ByteRange> range) {
  // The context is checked first, so a cancelled open touches no file.
  if (ctx.Done()) return Fail(ctx.Err());
  auto path = KeyPath(*paths_, *os_, root_, key);
  if (!path) return Fail(path.error());
  auto file = os_->Open(*path);
  if (!file) return Fail(file.error());
  auto info = (*file)->Stat();
  if (!info) {
    (void)(*file)->Close();
    return Fail(info.error());
  }
  std::unique_ptr<Reader> limited;
  // A range with Start 0 and a negative End means the whole file, so no limit is set.
  if (range && (range->Start != 0 || range->End >= 0)) {
    if (auto pos = (*file)->Seek(range->Start, Whence::kStart); !pos) {
      (void)(*file)->Close();
      return Fail(pos.error());
    }
    // An End of zero or less reads to the end of the file; otherwise End is inclusive, so Start
    // 100 and End 199 gives 100 bytes.
    const int64_t length =
        range->End <= 0 ? info->Size - range->Start : range->End + 1 - range->Start;
    limited = io_->LimitReader(**file, length);
  }
  ports::OpenedObject opened;
  opened.Body = std::make_unique<FileBody>(std::move(*file), std::move(limited));
  opened.Header.Key = key;
  // Size is the whole file's size even when a range limits the body.
  opened.Header.Size = info->Size;
  opened.Header.ModTime = info->ModTime;
  opened.Header.StorageClass = "FS";
  return opened;
}

Result<ports::OpenedObject> Source::OpenVersion(const Context&, const std::string&,
                                                const std::string&,
                                                std::optional<ports::ByteRange>) {
  return Fail(ports::ErrVersioningNotSupported());
}

Result<Instant> Source::ServerTime(const Context&) {
  return Fail(ports::ErrVersioningNotSupported());
}

}  // namespace velkor::fs
