/*
 * Implements a folder as the destination of transfers. Put and WriteChecksum both resolve the key
 * through KeyPath, create the parent folders, and hand a fill callback to WriteViaPart, which
 * writes "<path>.part" and renames it into place. WriteViaPart makes writers take turns through
 * busy_, a set of in-flight names guarded by busy_mu_ and busy_cv_, so writes touching the same
 * final or part file wait for each other. Stat reads the ".md5" sidecar that WriteChecksum writes,
 * and hashes the file only when there is no sidecar text and crypto_ is set.
 */
#include "transfer/infra/fs/sink.hpp"

#include "transfer/infra/fs/key_path.hpp"

namespace velkor::fs {

namespace {

// Parent folders made by Put and WriteChecksum get 0755; sidecar files are written with 0644.
constexpr uint32_t kDirPerm = 0755;
constexpr uint32_t kSidecarPerm = 0644;

// Ends a copy with the context's error once the context has ended.
class ContextReader : public Reader {
 public:
  ContextReader(const Context& ctx, Reader& r) : ctx_(ctx), r_(r) {}
  // The check runs before each read, so a cancelled context ends io_->Copy at the next chunk with
  // the context's error instead of reading the rest of the body.
  IoResult Read(std::span<char> buf) override {
    if (ctx_.Done()) return {0, ctx_.Err()};
    return r_.Read(buf);
  }

 private:
  const Context& ctx_;
  Reader& r_;
};

// An all-space string gives "", and Stat then falls back to hashing the file.
std::string TrimSpace(const std::string& s) {
  const char* kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace

Sink::Sink(std::string root, std::shared_ptr<platform::fs::PathAdapter> paths,
           std::shared_ptr<platform::os::Adapter> os, std::shared_ptr<platform::fs::IoAdapter> io,
           std::shared_ptr<platform::crypto::CryptoAdapter> crypto)
    : root_(std::move(root)),
      paths_(std::move(paths)),
      os_(std::move(os)),
      io_(std::move(io)),
      crypto_(std::move(crypto)) {}

Result<std::shared_ptr<Sink>> NewSink(std::string root,
                                      std::shared_ptr<platform::fs::PathAdapter> paths,
                                      std::shared_ptr<platform::os::Adapter> os,
                                      std::shared_ptr<platform::fs::IoAdapter> io,
                                      std::shared_ptr<platform::crypto::CryptoAdapter> crypto) {
  // crypto is not checked here, because a null one only disables the hashing fallback in Stat.
  if (root.empty()) return Fail(Error::New("root path is required"));
  if (!paths) return Fail(Error::New("path adapter is required"));
  if (!os) return Fail(Error::New("os adapter is required"));
  if (!io) return Fail(Error::New("io adapter is required"));
  return std::make_shared<Sink>(std::move(root), std::move(paths), std::move(os), std::move(io),
                                std::move(crypto));
}

Error Sink::AbortMultipart(const Context&, const std::string&, const std::string&) {
  return ports::ErrMultipartNotSupported();
}

Result<ports::ObjectHeader> Sink::CompleteMultipart(const Context&, const std::string&,
                                                    const std::string&,
                                                    const std::vector<ports::PartETag>&) {
  return Fail(ports::ErrMultipartNotSupported());
}

Result<ports::MultipartUpload> Sink::CreateMultipart(const Context&, const std::string&, int64_t,
                                                     const ports::StringMap&,
                                                     const ports::StringMap&, bool) {
  return Fail(ports::ErrMultipartNotSupported());
}

bool Sink::IsKeySupported(const std::string& key) {
  // This is only the lexical check and no link on disk is consulted, so a key accepted here can
  // still be refused by KeyPath in Put.
  return JoinKey(*paths_, root_, key).has_value();
}

Result<bool> Sink::IsObjectLockEnabled(const Context&) { return false; }

Result<std::map<int32_t, std::string>> Sink::ListParts(const Context&, const std::string&,
                                                       const std::string&, int) {
  return Fail(ports::ErrMultipartNotSupported());
}

Result<std::vector<ports::ObjectHeader>> Sink::ListVersions(const Context& ctx,
                                                            const std::string& key) {
  // Without versioning the current file is the only version: a missing key gives an empty list,
  // and an existing one gives a list of one header.
  auto found = Stat(ctx, key);
  if (!found) return Fail(found.error());
  std::vector<ports::ObjectHeader> versions;
  if (*found) versions.push_back(std::move(**found));
  return versions;
}

Error Sink::WriteViaPart(const Context& ctx, const std::string& path, const FillFunc& fill) {
  const std::string part = path + ".part";
  // Both names are held: the part file of key "x" is the final file of key
  // "x.part", and neither write may touch the other's file half way.
  {
    std::unique_lock<std::mutex> lock(busy_mu_);
    // This blocks until no other write holds either name. When ctx.Wait returns false because the
    // context ended, nothing has been inserted yet, so nothing needs to be released.
    if (!ctx.Wait(busy_cv_, lock, [&] { return !busy_.contains(path) && !busy_.contains(part); })) {
      return ctx.Err();
    }
    busy_.insert(path);
    busy_.insert(part);
  }
  bool opened = false;
  Error err = fill(part, opened);
  // The rename runs only after fill succeeded, so the final name never points at a partly written
  // file.
  if (!err) err = os_->Rename(part, path);
  // Nothing half-written stays behind; the key's file is as it was. What
  // could not even be opened (a folder, say) is not ours to remove.
  if (err && opened) (void)os_->Remove(part);
  {
    std::lock_guard<std::mutex> lock(busy_mu_);
    busy_.erase(path);
    busy_.erase(part);
  }
  // All waiters are woken, because they may be waiting for different names and each must recheck
  // its own predicate.
  busy_cv_.notify_all();
  return err;
}

Result<ports::ObjectHeader> Sink::Put(const Context& ctx, const std::string& key, Reader& content,
                                      int64_t, const ports::StringMap&, const ports::StringMap&,
                                      bool) {
  auto path = KeyPath(*paths_, *os_, root_, key);
  if (!path) return Fail(path.error());
  // Parent folders are created before WriteViaPart takes its lock.
  if (Error err = os_->MkdirAll(paths_->Dir(*path), kDirPerm)) return Fail(err);
  // Large bodies are hashed on a helper thread while they are written.
  platform::crypto::PipelinedMd5 hash;
  // The fill creates the part file, marks it opened, and copies the body into the hash and the
  // file together, so the MD5 needs no second read.
  Error err = WriteViaPart(ctx, *path, [&](const std::string& part, bool& opened) -> Error {
    auto file = os_->Create(part);
    if (!file) return file.error();
    opened = true;
    ContextReader body(ctx, content);
    auto both = io_->MultiWriter({&hash, (*file)->File()});
    // On a copy error the file is still closed, but the copy's error is the one returned;
    // WriteViaPart then removes the part file.
    if (auto n = io_->Copy(*both, body); !n) {
      (void)(*file)->Close();
      return n.error();
    }
    // The close result counts: a failed close fails the write, and the part file is removed.
    return (*file)->Close();
  });
  if (err) return Fail(err);
  // Size and time come from a stat after the rename, while the ETag is the digest of the bytes
  // actually copied.
  auto info = os_->Stat(*path);
  if (!info) return Fail(info.error());
  ports::ObjectHeader header;
  header.Key = key;
  header.Size = info->Size;
  header.ETag = hash.HexDigest();
  header.ModTime = info->ModTime;
  return header;
}

Result<ports::ObjectHeader> Sink::PutDeleteMarker(const Context&, const std::string&) {
  return Fail(Error::New("delete markers not supported for filesystem sink"));
}

Error Sink::PutVersionTags(const Context&, const std::string&, const std::string&,
                           const ports::StringMap&) {
  // Accepted and dropped; returning no error lets callers that set tags, holds or retention carry
  // on.
  return Error();
}

Error Sink::SetLegalHold(const Context&, const std::string&, const std::string&,
                         const std::string&) {
  return Error();
}

Error Sink::SetRetention(const Context&, const std::string&, const std::string&, const std::string&,
                         Instant) {
  return Error();
}

Result<std::optional<ports::ObjectHeader>> Sink::Stat(const Context&, const std::string& key) {
  auto path = KeyPath(*paths_, *os_, root_, key);
  if (!path) return Fail(path.error());
  auto info = os_->Stat(*path);
  if (!info) {
    // A missing file is reported as absent rather than as an error; any other stat failure is
    // returned.
    if (os_->IsNotExist(info.error())) return std::optional<ports::ObjectHeader>();
    return Fail(info.error());
  }
  std::string md5;
  // A missing or unreadable sidecar is not an error; md5 simply stays empty.
  if (auto sidecar = os_->ReadFile(*path + ".md5"); sidecar) md5 = TrimSpace(*sidecar);
  // With no crypto adapter, or when hashing fails, the header carries an empty ETag and Md5.
  if (md5.empty() && crypto_) {
    if (auto sum = crypto_->ComputeMD5(*path); sum) md5 = std::move(*sum);
  }
  ports::ObjectHeader header;
  header.Key = key;
  header.Size = info->Size;
  header.ETag = md5;
  header.Md5 = std::move(md5);
  header.ModTime = info->ModTime;
  return header;
}

Result<std::optional<ports::ObjectHeader>> Sink::StatVersion(const Context&, const std::string&,
                                                             const std::string&) {
  return Fail(Error::New("versioning not supported for filesystem sink"));
}

Result<std::string> Sink::UploadPart(const Context&, const std::string&, const std::string&,
                                     int32_t, Reader&, int64_t) {
  return Fail(ports::ErrMultipartNotSupported());
}

Error Sink::WriteChecksum(const Context& ctx, const std::string& key, const std::string& md5) {
  auto path = KeyPath(*paths_, *os_, root_, key);
  if (!path) return path.error();
  if (Error err = os_->MkdirAll(paths_->Dir(*path), kDirPerm)) return err;
  // The sidecar goes through the same part-and-rename path, so it waits for, and excludes, any
  // write to "<path>.md5" or "<path>.md5.part".
  return WriteViaPart(ctx, *path + ".md5", [&](const std::string& part, bool& opened) {
    Error err = os_->WriteFile(part, md5, kSidecarPerm);
    const auto* failed = As<platform::os::PathError>(err);
    // opened is false only when WriteFile failed with a PathError whose operation is "open",
    // meaning no part file exists to remove. Any other failure leaves one for WriteViaPart to
    // delete.
    opened = !err || failed == nullptr || failed->Op != "open";
    return err;
  });
}

Error Sink::WriteVersionedChecksum(const Context&, const std::string&, const std::string&,
                                   const std::string&) {
  return Error::New("versioned checksums not supported for filesystem sink");
}

}  // namespace velkor::fs
