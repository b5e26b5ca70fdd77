/*
 * Implements the S3 source. It checks the bucket, lists objects or versions under the prefix into
 * a channel, and opens objects with their header, tags and sidecar MD5; it also reads lock
 * settings and server time. List drives repeated ListPass calls that share a ListState holding the
 * last delivered key and a count. With that state, a failed pass is retried from where the
 * previous one stopped rather than from the start. ObjectName, RelativeKey and AbsoluteKey convert
 * between relative and prefixed keys. Small adapters put an observability port and a
 * date-capturing transport behind the counter and clock interfaces the source uses.
 */
#include "transfer/infra/s3/source.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/quote.hpp"
#include "platform/s3/error_response.hpp"
#include "transfer/infra/s3/objects.hpp"

namespace velkor::s3 {

namespace ps3 = platform::s3;

namespace {

std::string_view TrimLeadingSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Forwards counter increments to the port; a null port makes every increment a no-op.
class PortCounter : public ObservabilityCounter {
 public:
  explicit PortCounter(std::shared_ptr<ports::ObservabilityPort> p) : port_(std::move(p)) {}
  void IncCounter(const std::string& name, const ports::Labels& labels) override {
    if (port_) port_->IncCounter(name, labels);
  }

 private:
  std::shared_ptr<ports::ObservabilityPort> port_;
};

// Reports the transport's last captured Date; without a transport it reports no date.
class TransportClock : public ServerClockReader {
 public:
  explicit TransportClock(std::shared_ptr<DateCapturingTransport> t) : t_(std::move(t)) {}
  std::pair<Instant, bool> LastServerDate() const override {
    if (!t_) return {Instant(), false};
    return t_->LastServerDate();
  }

 private:
  std::shared_ptr<DateCapturingTransport> t_;
};

// Pause before the next listing pass after `no_progress` failed passes in a
// row that delivered nothing.
Duration ListPause(int no_progress) {
  // Traced: failures 1, 2 and 3 in a row without progress pause 0, 100 and 250 ms, and every later
  // one pauses 250 ms.
  if (no_progress <= 1) return Duration(0);
  if (no_progress == 2) return std::chrono::milliseconds(100);
  return std::chrono::milliseconds(250);
}

// Marks an error that must end the listing rather than be retried.
struct StopListing {};

}  // namespace

std::shared_ptr<ObservabilityCounter> NewPortCounter(std::shared_ptr<ports::ObservabilityPort> p) {
  return std::make_shared<PortCounter>(std::move(p));
}

std::shared_ptr<ServerClockReader> NewServerClockReader(
    std::shared_ptr<DateCapturingTransport> transport) {
  return std::make_shared<TransportClock>(std::move(transport));
}

// The listing limit starts as the fallback configuration, a limit of 3.
Source::Source(std::shared_ptr<ps3::S3ClientAdapter> client, std::string bucket, std::string prefix)
    : client_(std::move(client)),
      bucket_(std::move(bucket)),
      prefix_(std::move(prefix)),
      list_cfg_(FallbackListConfig(nullptr)) {}

std::shared_ptr<Source> NewSource(std::shared_ptr<ps3::S3ClientAdapter> client, std::string bucket,
                                  std::string prefix) {
  return std::make_shared<Source>(std::move(client), std::move(bucket), std::move(prefix));
}

// Prefix "in" or "in/" with key "a.txt" both give "in/a.txt"; leading slashes of the key are kept.
std::string Source::ObjectName(const std::string& key) const {
  if (prefix_.empty()) return key;
  if (prefix_.back() == '/') return prefix_ + key;
  return prefix_ + "/" + key;
}

std::string Source::RelativeKey(const std::string& name) const {
  std::string_view rel = name;
  // Names outside the prefix are kept whole, only stripped of leading slashes.
  if (rel.starts_with(prefix_)) rel.remove_prefix(prefix_.size());
  return std::string(TrimLeadingSlashes(rel));
}

// Unlike ObjectName, every slash at the seam is trimmed: prefix "in//" and key "/a" give "in/a".
// An empty key stays empty, so a listing with no StartAfter starts at the beginning.
std::string Source::AbsoluteKey(const std::string& key) const {
  if (key.empty()) return "";
  std::string_view p = TrimTrailingSlashes(prefix_);
  std::string_view k = TrimLeadingSlashes(key);
  if (p.empty()) return std::string(k);
  if (k.empty()) return std::string(p);
  return fmt::format("{}/{}", p, k);
}

Error Source::CheckAccess(const Context& ctx) {
  // An error means the bucket could not be asked; false means the answer was no.
  auto exists = client_->BucketExists(ctx, bucket_);
  if (!exists) {
    return Wrap(exists.error(), fmt::format("cannot reach source bucket {}", Quote(bucket_)));
  }
  if (!*exists) {
    return Error::New(
        fmt::format("source bucket {} does not exist or is not accessible", Quote(bucket_)));
  }
  return Error();
}

Result<ports::ObjectLockInfo> Source::GetObjectLock(const Context& ctx, const std::string& key,
                                                    const std::string& version_id) {
  const std::string name = ObjectName(key);
  ports::ObjectLockInfo info;
  // Missing lock settings are not failures; retention and legal hold are then left empty.
  auto ret = client_->GetObjectRetention(ctx, bucket_, name, version_id);
  if (ret) {
    info.RetentionMode = ret->mode;
    info.RetainUntilDate = ret->retain_until;
  } else if (!IsNoLockConfiguration(ret.error())) {
    return Fail(Wrap(ret.error(), fmt::format("get retention {}@{}", key, version_id)));
  }
  auto hold = client_->GetObjectLegalHold(ctx, bucket_, name, version_id);
  if (hold) {
    info.LegalHold = *hold;
  } else if (!IsNoLockConfiguration(hold.error())) {
    return Fail(Wrap(hold.error(), fmt::format("get legal hold {}@{}", key, version_id)));
  }
  return info;
}

// Progress of one List call across its passes.
struct Source::ListState {
  std::string last_rel;  // relative key of the last delivered entry
  std::string last_abs;  // its object name: non-versioned passes start after it
  int64_t sent = 0;      // entries delivered (versioned passes skip as many)
};

Error Source::List(const Context& ctx, const ports::ListInput& in, Chan<ports::ObjectHeader>& out) {
  std::unique_ptr<re2::RE2> matcher;
  // An empty expression means no filtering. With RE2 Quiet, a bad pattern does not log; its error
  // is returned instead.
  if (!in.MatchExpr.empty()) {
    matcher = std::make_unique<re2::RE2>(in.MatchExpr, re2::RE2::Quiet);
    if (!matcher->ok()) {
      return Error::WithCause(fmt::format("invalid --match regexp: {}", matcher->error()),
                              Error::New(matcher->error()));
    }
  }
  const bool versioned = ports::IsVersioned(in.VersionFilter);

  ListState st;
  // StartAfter seeds the position, so the first pass also starts after it.
  st.last_rel = std::string(TrimLeadingSlashes(in.StartAfter));
  st.last_abs = AbsoluteKey(st.last_rel);
  // Every error returns with this resume input, naming the last delivered key, so the caller can
  // continue the listing.
  auto resume = [&] {
    ports::ListInput r;
    r.StartAfter = st.last_rel;
    r.VersionFilter = in.VersionFilter;
    r.MatchExpr = in.MatchExpr;
    return r;
  };

  // With the fallback, three failed passes in a row without progress are retried and the fourth
  // ends the listing.
  const int limit = list_cfg_ ? list_cfg_->MaxConsecutiveErrors() : 3;
  int no_progress = 0;
  while (true) {
    // Cancellation is checked before each pass and again after a failed one, so it wins over the
    // pass's own error.
    if (ctx.Done()) return ports::NewErrList(ctx.Err(), resume());
    const int64_t before = st.sent;
    Error err = ListPass(ctx, in, versioned, matcher.get(), out, st);
    // A pass that ends without error has reached the end of the listing.
    if (!err) return Error();
    if (ctx.Done()) return ports::NewErrList(ctx.Err(), resume());
    // Stop errors carry the real cause first, and that cause is returned rather than the wrapper.
    if (As<StopListing>(err)) return ports::NewErrList(err.Causes().front(), resume());
    // Progress is anything delivered: in a versioned listing a pass may only
    // get through more versions of the same key.
    no_progress = st.sent == before ? no_progress + 1 : 0;
    if (no_progress > limit) return ports::NewErrList(err, resume());
    // Without a position to resume from, a retry would list everything again.
    if (!versioned && st.last_abs.empty()) return ports::NewErrList(err, resume());
    // Counted only for passes that will be retried.
    if (observ_) observ_->IncCounter("source_list_retry", {});
    Duration pause = ListPause(no_progress);
    if (pause > Duration(0)) {
      // A configured sleeper replaces real sleeping; a sleep that fails ends the listing.
      Sleeper sleep = sleeper_ ? sleeper_ : RealSleeper();
      if (Error e = sleep(ctx, pause)) return ports::NewErrList(e, resume());
    }
  }
}

Error Source::ListPass(const Context& ctx, const ports::ListInput& in, bool versioned,
                       const re2::RE2* matcher, Chan<ports::ObjectHeader>& out, ListState& st) {
  ps3::ListObjectsOptions opts;
  // The trailing slash keeps prefix "data" from also listing "database/...".
  if (!prefix_.empty()) opts.prefix = prefix_.back() == '/' ? prefix_ : prefix_ + "/";
  opts.recursive = true;
  opts.with_versions = versioned;
  // A versioned listing restarts from the beginning and skips what it sent.
  if (!versioned) opts.start_after = st.last_abs;
  opts.max_keys = page_size_;
  // Versioned passes skip by count, counting only entries that pass the filters below, because
  // they cannot start after a key.
  const int64_t skip = versioned ? st.sent : 0;

  const ports::VersionFilter* filter = in.VersionFilter ? &*in.VersionFilter : nullptr;
  auto stream = client_->ListObjects(ctx, bucket_, opts);
  int64_t accepted = 0;
  ps3::ObjectInfo e;
  while (stream->Next(e)) {
    if (e.err) return e.err;
    // Names ending in a slash are folder placeholders; they are never delivered or counted.
    if (e.key.ends_with('/')) continue;
    std::string rel = RelativeKey(e.key);
    // A zero Since turns the filter off. "since" drops older entries and "asof" drops newer ones,
    // and an entry at the Since instant itself is kept in both.
    if (filter && !filter->Since.IsZero()) {
      if (filter->Mode == "since" && e.last_modified < filter->Since) continue;
      if (filter->Mode == "asof" && e.last_modified > filter->Since) continue;
    }
    // The match runs against the relative key and may hit anywhere in it.
    if (matcher && !re2::RE2::PartialMatch(rel, *matcher)) continue;
    // Skipped entries went out in an earlier pass: with sent = 5, the first five accepted entries
    // are passed over.
    if (accepted < skip) {
      ++accepted;
      continue;
    }
    ++accepted;

    ports::ObjectHeader h;
    h.Key = rel;
    h.Size = e.size;
    h.ETag = TrimETag(e.etag);
    h.ModTime = e.last_modified;
    h.Metadata = BuildMetadata(e.user_metadata, e.content_type);
    h.StorageClass = e.storage_class;
    h.VersionID = e.version_id;
    h.IsLatest = e.is_latest;
    h.IsDeleteMarker = e.is_delete_marker;

    if (in.RPSWait) {
      // The limiter only fails once its run has ended: retrying cannot help.
      if (Error werr = in.RPSWait()) {
        return Error::Typed(StopListing{}, werr.Text(), {werr});
      }
    }
    if (!out.Send(ctx, std::move(h))) {
      // A failed send during cancellation reports the context error; otherwise the channel is
      // closed and the listing stops.
      if (ctx.Done()) return ctx.Err();
      return Error::Typed(StopListing{}, "listing queue closed",
                          {Error::New("listing queue closed")});
    }
    // The position advances only after a successful send, so an entry that was not sent is not
    // counted.
    st.last_rel = std::move(rel);
    st.last_abs = e.key;
    ++st.sent;
  }
  return Error();
}

Result<ports::OpenedObject> Source::Open(const Context& ctx, const std::string& key,
                                         std::optional<ports::ByteRange> range) {
  return OpenObject(ctx, key, "", false, range);
}

Result<ports::OpenedObject> Source::OpenVersion(const Context& ctx, const std::string& key,
                                                const std::string& version_id,
                                                std::optional<ports::ByteRange> range) {
  return OpenObject(ctx, key, version_id, true, range);
}

// Shared by Open and OpenVersion; versioned decides whether the version id is sent and reported.
Result<ports::OpenedObject> Source::OpenObject(const Context& ctx, const std::string& key,
                                               const std::string& version_id, bool versioned,
                                               std::optional<ports::ByteRange> range) {
  const std::string name = ObjectName(key);
  ps3::GetObjectOptions opts;
  if (versioned) opts.version_id = version_id;
  if (range) {
    // An end of 0 or less reads the one byte at the start.
    int64_t end = range->End <= 0 ? range->Start : range->End;
    // Checked after the end is derived and before SetRange, so {Start 10, End 0} reads byte 10
    // while a negative start fails.
    if (range->Start < 0) {
      return Fail(Error::New(fmt::format("invalid range {}-{}", range->Start, range->End)));
    }
    if (Error err = opts.SetRange(range->Start, end)) return Fail(err);
  }
  auto obj = client_->GetObject(ctx, bucket_, name, opts);
  if (!obj) return Fail(obj.error());
  // Every failure after the object is opened closes it first, so no body is left open.
  auto close_with = [&](Error err) {
    (void)(*obj)->Close();
    return Fail(std::move(err));
  };
  auto info = (*obj)->Stat();
  if (!info) return close_with(info.error());

  ports::ObjectHeader h;
  h.Key = key;
  h.Size = info->size;
  h.ETag = TrimETag(info->etag);
  h.ModTime = info->last_modified;
  h.Metadata = BuildMetadata(info->user_metadata, info->content_type);
  h.StorageClass = info->storage_class;
  if (versioned) h.VersionID = version_id;
  // Tag lookup can be turned off; a 403 on tags leaves them empty instead of failing the open.
  if (!skip_tags_) {
    auto tags = client_->GetObjectTags(ctx, bucket_, name, versioned ? version_id : "");
    if (tags) {
      h.Tags = std::move(*tags);
    } else if (ps3::ErrorStatus(tags.error()) != 403) {
      return close_with(tags.error());
    }
  }
  // Only current objects with a multipart ETag get the sidecar MD5; versioned opens do not.
  if (!versioned && IsMultipartETag(h.ETag)) {
    h.Md5 = ReadSidecarMd5(ctx, *client_, bucket_, ports::ChecksumKey(name));
  }
  return ports::OpenedObject{std::move(*obj), std::move(h)};
}

Result<Instant> Source::ServerTime(const Context& ctx) {
  if (!server_clock_) return Fail(Error::New("source server clock is not configured"));
  // The round trip gives the transport a response whose Date the clock then reads. Whether the
  // bucket exists is ignored; only a failed request stops here.
  auto exists = client_->BucketExists(ctx, bucket_);
  if (!exists) {
    return Fail(
        Wrap(exists.error(),
             fmt::format("cannot reach source bucket {} to read server time", Quote(bucket_))));
  }
  auto [when, ok] = server_clock_->LastServerDate();
  // A missing or unparseable Date is an error rather than a zero time.
  if (!ok) return Fail(Error::New("source server did not return a parseable Date header"));
  return when;
}

}  // namespace velkor::s3
