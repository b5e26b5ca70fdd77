/*
 * Wraps the S3 Client and Object in adapter interfaces so callers can be given other
 * implementations. Each adapter holds a pointer that may be null and checks it on every call. A
 * null pointer returns a fixed not-initialized error instead of being dereferenced. Otherwise the
 * adapter passes its arguments to the matching call of the wrapped object and returns that result
 * unchanged. The client and object errors are built as ErrorResponse values, so code that inspects
 * response fields can see their codes.
 */
#include "platform/s3/adapters.hpp"

namespace velkor::platform::s3 {

const Error& ErrS3ClientNotInitialized() {
  // The function-local static is built once, on the first call, and every call returns the same
  // object.
  static const Error e = MakeError(ErrorResponse{
      0, "ClientNotInitialized", "S3 client is not initialized", {}, {}, {}, {}, {}, {}});
  return e;
}

const Error& ErrS3CoreNotInitialized() {
  // Unlike the client and object errors, this is a plain text Error with no ErrorResponse fields.
  static const Error e = Error::New("S3 core is not initialized");
  return e;
}

const Error& ErrS3ObjectNotInitialized() {
  static const Error e = MakeError(ErrorResponse{
      0, "ObjectNotInitialized", "S3 object is not initialized", {}, {}, {}, {}, {}, {}});
  return e;
}

namespace {

// Owns the Object it reads. The null check in each method covers an adapter that was made from an
// empty pointer.
class S3ObjectAdapterImpl : public S3ObjectAdapter {
 public:
  explicit S3ObjectAdapterImpl(std::unique_ptr<Object> o) : object_(std::move(o)) {}
  IoResult Read(std::span<char> buf) override {
    // The wrapped result, bytes and error alike, is returned unchanged, so the Object's
    // end-of-stream behaviour carries through to the adapter.
    if (!object_) return {0, ErrS3ObjectNotInitialized()};
    return object_->Read(buf);
  }
  Error Close() override {
    if (!object_) return ErrS3ObjectNotInitialized();
    return object_->Close();
  }
  Result<ObjectInfo> Stat() override {
    if (!object_) return Fail(ErrS3ObjectNotInitialized());
    return object_->Stat();
  }

 private:
  std::unique_ptr<Object> object_;
};

class S3ClientAdapterImpl : public S3ClientAdapter {
 public:
  // The Client is shared, so this adapter and the core adapter that created it can hold the same
  // Client.
  explicit S3ClientAdapterImpl(std::shared_ptr<Client> c) : client_(std::move(c)) {}

  Result<bool> BucketExists(const Context& ctx, const std::string& bucket) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    return client_->BucketExists(ctx, bucket);
  }
  Result<bool> BucketVersioningEnabled(const Context& ctx, const std::string& bucket) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    auto status = client_->GetBucketVersioning(ctx, bucket);
    if (!status) return Fail(status.error());
    // Any status other than exactly "Enabled", such as "Suspended" or an empty text, gives false
    // without an error.
    return *status == "Enabled";
  }
  // Returns the shared pointer as it is held, which may be null.
  std::shared_ptr<Client> GetClient() override { return client_; }
  Result<std::unique_ptr<S3ObjectAdapter>> GetObject(const Context& ctx, const std::string& bucket,
                                                     const std::string& key,
                                                     const GetObjectOptions& opts) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    auto obj = client_->GetObject(ctx, bucket, key, opts);
    if (!obj) return Fail(obj.error());
    // The returned Object is moved into a new object adapter, which then owns it.
    return NewS3ObjectAdapter(std::move(*obj));
  }
  Result<StringMap> GetObjectTags(const Context& ctx, const std::string& bucket,
                                  const std::string& key, const std::string& version_id) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    return client_->GetObjectTagging(ctx, bucket, key, version_id);
  }
  std::unique_ptr<ObjectStream> ListObjects(const Context& ctx, const std::string& bucket,
                                            const ListObjectsOptions& opts) override {
    // This method has no error result, so a missing client yields a default-constructed
    // VectorObjectStream instead of ErrS3ClientNotInitialized.
    if (!client_) return std::make_unique<VectorObjectStream>();
    return client_->ListObjects(ctx, bucket, opts);
  }
  Result<UploadInfo> PutObject(const Context& ctx, const std::string& bucket,
                               const std::string& key, Reader& body, int64_t size,
                               const PutObjectOptions& opts) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    // body is borrowed only for this call; size is passed on as given.
    return client_->PutObject(ctx, bucket, key, body, size, opts);
  }
  Error PutObjectTags(const Context& ctx, const std::string& bucket, const std::string& key,
                      const std::string& version_id, const StringMap& tags) override {
    if (!client_) return ErrS3ClientNotInitialized();
    return client_->PutObjectTagging(ctx, bucket, key, version_id, tags);
  }
  Result<ObjectInfo> StatObject(const Context& ctx, const std::string& bucket,
                                const std::string& key, const GetObjectOptions& opts) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    return client_->StatObject(ctx, bucket, key, opts);
  }
  Error RemoveObject(const Context& ctx, const std::string& bucket, const std::string& key,
                     const std::string& version_id) override {
    if (!client_) return ErrS3ClientNotInitialized();
    return client_->RemoveObject(ctx, bucket, key, version_id);
  }
  Result<ObjectLockConfig> GetObjectLockConfig(const Context& ctx,
                                               const std::string& bucket) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    return client_->GetObjectLockConfig(ctx, bucket);
  }
  Result<Retention> GetObjectRetention(const Context& ctx, const std::string& bucket,
                                       const std::string& key,
                                       const std::string& version_id) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    return client_->GetObjectRetention(ctx, bucket, key, version_id);
  }
  Error PutObjectRetention(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id, const std::string& mode,
                           Instant retain_until, bool governance_bypass) override {
    if (!client_) return ErrS3ClientNotInitialized();
    // retain_until and governance_bypass are forwarded as given; the adapter does not check the
    // mode text.
    return client_->PutObjectRetention(ctx, bucket, key, version_id, mode, retain_until,
                                       governance_bypass);
  }
  Result<std::string> GetObjectLegalHold(const Context& ctx, const std::string& bucket,
                                         const std::string& key,
                                         const std::string& version_id) override {
    if (!client_) return Fail(ErrS3ClientNotInitialized());
    return client_->GetObjectLegalHold(ctx, bucket, key, version_id);
  }
  Error PutObjectLegalHold(const Context& ctx, const std::string& bucket, const std::string& key,
                           const std::string& version_id, const std::string& status) override {
    if (!client_) return ErrS3ClientNotInitialized();
    return client_->PutObjectLegalHold(ctx, bucket, key, version_id, status);
  }

 private:
  std::shared_ptr<Client> client_;
};

// Holds the same Client type as the client adapter, under the name core_, for the multipart upload
// calls.
class S3CoreAdapterImpl : public S3CoreAdapter {
 public:
  explicit S3CoreAdapterImpl(std::shared_ptr<Client> c) : core_(std::move(c)) {}

  Error AbortMultipartUpload(const Context& ctx, const std::string& bucket, const std::string& key,
                             const std::string& upload_id) override {
    // A missing core reports ErrS3CoreNotInitialized, the plain text error, not an ErrorResponse.
    if (!core_) return ErrS3CoreNotInitialized();
    return core_->AbortMultipartUpload(ctx, bucket, key, upload_id);
  }
  Result<UploadInfo> CompleteMultipartUpload(const Context& ctx, const std::string& bucket,
                                             const std::string& key, const std::string& upload_id,
                                             const std::vector<CompletePart>& parts,
                                             const PutObjectOptions& opts) override {
    if (!core_) return Fail(ErrS3CoreNotInitialized());
    return core_->CompleteMultipartUpload(ctx, bucket, key, upload_id, parts, opts);
  }
  // Each call builds a new client adapter that shares core_. With a null core_, that adapter's
  // calls report the client not-initialized error, except ListObjects.
  std::shared_ptr<S3ClientAdapter> GetClient() override { return NewS3ClientAdapter(core_); }
  std::shared_ptr<Client> GetCore() override { return core_; }
  Result<ListObjectPartsResult> ListObjectParts(const Context& ctx, const std::string& bucket,
                                                const std::string& key,
                                                const std::string& upload_id, int marker,
                                                int max_parts) override {
    if (!core_) return Fail(ErrS3CoreNotInitialized());
    // marker and max_parts are passed on unchanged and serve to page through the part list.
    return core_->ListObjectParts(ctx, bucket, key, upload_id, marker, max_parts);
  }
  Result<std::string> NewMultipartUpload(const Context& ctx, const std::string& bucket,
                                         const std::string& key,
                                         const PutObjectOptions& opts) override {
    if (!core_) return Fail(ErrS3CoreNotInitialized());
    return core_->NewMultipartUpload(ctx, bucket, key, opts);
  }
  Result<ObjectPart> PutObjectPart(const Context& ctx, const std::string& bucket,
                                   const std::string& key, const std::string& upload_id,
                                   int part_number, Reader& body, int64_t size) override {
    if (!core_) return Fail(ErrS3CoreNotInitialized());
    // part_number, body and size go to the Client as given; body is borrowed only for the call.
    return core_->PutObjectPart(ctx, bucket, key, upload_id, part_number, body, size);
  }

 private:
  std::shared_ptr<Client> core_;
};

}  // namespace

std::shared_ptr<S3ClientAdapter> NewS3ClientAdapter(std::shared_ptr<Client> client) {
  // A null client is accepted; the adapter then answers its calls with the not-initialized error.
  return std::make_shared<S3ClientAdapterImpl>(std::move(client));
}

std::shared_ptr<S3CoreAdapter> NewS3CoreAdapter(std::shared_ptr<Client> client) {
  return std::make_shared<S3CoreAdapterImpl>(std::move(client));
}

// The Client is built from the endpoint and options first, so a construction failure is returned
// before any adapter exists.
Result<std::shared_ptr<S3CoreAdapter>> NewS3CoreAdapter(std::string endpoint,
                                                        ClientOptions options) {
  auto c = Client::New(std::move(endpoint), std::move(options));
  if (!c) return Fail(c.error());
  return NewS3CoreAdapter(std::move(*c));
}

// A null object is accepted; each call on the adapter then reports ErrS3ObjectNotInitialized.
std::unique_ptr<S3ObjectAdapter> NewS3ObjectAdapter(std::unique_ptr<Object> object) {
  return std::make_unique<S3ObjectAdapterImpl>(std::move(object));
}

}  // namespace velkor::platform::s3
