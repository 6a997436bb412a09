/*
 * Gives the S3 remote: a cache of bucket regions and a cache of S3 clients keyed by region and
 * host, the object operations built on them, and uploads that report a content hash from S3's own
 * SHA-256 checksums. Every operation first calls get_bucket_client, which finds the bucket's
 * region (from the cache, else by a HEAD on the global bucket URL) and then a client for that
 * region and host. A host's cached client is reused only while the stored credentials still match
 * the ones it signs with and are valid now. try_clone copies the client map but shares the region
 * map, so a remote and its clones learn regions together. Uploads use one PutObject for size 0 and
 * a multipart upload otherwise, each turning the reported checksum into a Multihash.
 */
#include "remote/s3.hpp"

#include <fmt/format.h>

#include <mutex>

#include "auth/host_credentials.hpp"
#include "checksum/checksum.hpp"
#include "checksum/content_hash.hpp"
#include "core/debug.hpp"
#include "core/log.hpp"
#include "catalog/client.hpp"
#include "auth/credentials_reader.hpp"
#include "paths/paths.hpp"

namespace zelto::remote {
namespace {

// A missing host means the client signs with the default AWS credential chain; a host means
// credentials from that host's login.
struct ClientKey {
  std::string region;
  std::optional<Host> host;
  bool operator==(const ClientKey&) const = default;
};

struct ClientKeyHash {
  std::size_t operator()(const ClientKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.region);
    // A key without a host hashes to its region's hash alone; the host's hash is spread by the
    // multiplier before being mixed in. Equality, not the hash, still decides a match.
    if (k.host) h ^= std::hash<Host>{}(*k.host) * 0x9E3779B97F4A7C15ULL + 1;
    return h;
  }
};

// What a cached client of a host signs with: its key and when it expires.
struct CredentialStamp {
  // Compared with the credentials stored on disk to tell whether a refresh or a new login replaced
  // them.
  std::string access_key;
  UtcTime expires_at;
  bool operator==(const CredentialStamp&) const = default;
};

// The entry is copied out of the map under the lock, so the client is used after the lock is
// released.
struct CacheEntry {
  S3Client client;
  std::optional<CredentialStamp> credentials;
};

Error s3_raw(std::string text) { return Error::text(ErrorKind::S3Raw, std::move(text)); }

std::string short_host(const std::optional<Host>& host) { return debug_optional_host(host); }

// A failed S3 client operation in the client's own words: its short text ("service error", ...)
// and its debug form, which the error keeps as its detail beside the full context text.
std::string short_text(const Error& e) { return e.detail() ? e.detail()->message : e.payload_text(); }
std::string short_debug(const Error& e) { return e.detail() ? e.detail()->debug_text() : e.debug(); }

}  // namespace

// What the remote was given, with its defaults filled in; shared by the remote's clones.
struct S3Remote::Shared : RemoteOptions {
  // The options are wrapped once and then shared, never changed, by the remote and every clone
  // made by try_clone.
  explicit Shared(RemoteOptions options) : RemoteOptions(std::move(options)) {}
};

// Each map has its own lock; the two are never held at once, and only for a look-up, a copy or
// an insert. (A C++ lock is never poisoned: the poisoned-lock failures of a lock that a panicking
// task left behind cannot arise here.)
// The regions are shared by a remote and all its copies: a bucket's region does not depend on who
// asks, and a region that a short-lived copy (an installed-package handle) learns is then kept for
// the process instead of being asked again by the next copy.
struct RegionCache {
  // Look-ups take the lock shared, so readers run at once; only an insert takes it exclusively.
  mutable std::shared_mutex lock;
  std::unordered_map<std::string, std::string> regions;
};

struct S3Remote::Caches {
  // A shared pointer, so a clone points at the same region map while getting its own client map.
  std::shared_ptr<RegionCache> regions = std::make_shared<RegionCache>();
  mutable std::shared_mutex clients_lock;
  std::unordered_map<ClientKey, CacheEntry, ClientKeyHash> clients;
};

// When the caller gives no default credentials, the default chain is built once here from the
// storage's files and shared by all clones.
S3Remote::S3Remote(std::filesystem::path root, RemoteOptions options) : root_(std::move(root)) {
  auto shared = std::make_shared<Shared>(std::move(options));
  if (!shared->default_credentials) {
    shared->default_credentials = s3::default_chain_factory(aws::storage_files(shared->storage));
  }
  shared_ = std::move(shared);
  caches_ = std::make_unique<Caches>();
}

S3Remote::S3Remote(std::filesystem::path root, std::shared_ptr<const Shared> shared, std::unique_ptr<Caches> caches)
    : root_(std::move(root)), shared_(std::move(shared)), caches_(std::move(caches)) {}

S3Remote::S3Remote(S3Remote&&) noexcept = default;
S3Remote& S3Remote::operator=(S3Remote&&) noexcept = default;
S3Remote::~S3Remote() = default;

const http::Client& S3Remote::http_client() const { return shared_->http_client; }

const Clock& S3Remote::clock() const { return *shared_->clock; }
storage::LocalStorage& S3Remote::storage() const { return *shared_->storage; }

// The client map is copied under a shared lock; after that a clone's new or replaced clients are
// not seen by the original, and the other way round.
Result<S3Remote> S3Remote::try_clone() const {
  auto caches = std::make_unique<Caches>();
  {
    std::shared_lock lock(caches_->clients_lock);
    caches->clients = caches_->clients;
  }
  caches->regions = caches_->regions;
  return S3Remote(root_, shared_, std::move(caches));
}

// Gives "<message>: <cause> (<debug form>)", or "<message> (<debug form>)" when the error has no
// source.
std::string full_context_text(const Error& error) {
  std::string out = error.message();
  if (const Cause* cause = error.source()) {
    out += ": ";
    out += cause->message;
  }
  out += " (";
  out += error.debug();
  out += ")";
  return out;
}

// --- Region --------------------------------------------------------------------------------

Result<std::string> fetch_bucket_region(const http::Client& http_client, std::string_view bucket,
                                        const std::optional<s3::Endpoint>& endpoint) {
  // The region is asked through the global URL of the bucket, which takes the endpoint from the
  // environment into account when one is set.
  const std::string url = s3::global_bucket_url(endpoint, bucket);
  http::Headers headers = ZELTO_TRY(catalog::head(http_client, url));
  auto value = headers.get("x-amz-bucket-region");
  // S3 names the region of every bucket it has, whatever it answers; only a missing bucket gets none.
  if (!value) {
    return fail(Error::text(ErrorKind::MissingHTTPHeader, "x-amz-bucket-region")
                    .with_summary(fmt::format("The bucket {} does not exist", bucket)));
  }
  // Only tab and visible ASCII bytes are accepted; any other byte fails as a text-conversion error
  // before the region check.
  for (unsigned char c : *value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return fail(Error::to_string_error());
  }
  // The region becomes part of a host name: only a plain region name may.
  if (!s3::is_plain_region(*value)) {
    return fail(s3_raw(fmt::format("the x-amz-bucket-region header of bucket {} names no plain region: {}",
                                   debug_quote(bucket), debug_quote(*value))));
  }
  return *value;
}

// The map is read under a shared lock and the fetch runs with no lock held, so two tasks asking
// for a new bucket may both fetch; the first insert wins.
Result<std::string> bucket_region(const S3Remote& remote, std::string_view bucket) {
  RegionCache& cache = *remote.caches().regions;
  {
    std::shared_lock lock(cache.lock);
    if (auto it = cache.regions.find(std::string(bucket)); it != cache.regions.end()) return it->second;
  }
  // A bad endpoint setting in the environment fails here with its own error, before any request.
  auto endpoint = s3::endpoint_from_environment(*remote.shared().env);
  if (!endpoint) return fail(std::move(endpoint.error()));
  std::string fetched = ZELTO_TRY(fetch_bucket_region(remote.http_client(), bucket, *endpoint));
  std::unique_lock lock(cache.lock);
  // A region stored meanwhile by another task stays; ours is dropped.
  auto [it, inserted] = cache.regions.try_emplace(std::string(bucket), std::move(fetched));
  return it->second;
}

// --- Clients -------------------------------------------------------------------------------

Result<S3Client> client_for_host(const S3Remote& remote, std::string region, const std::optional<Host>& host) {
  const S3Remote::Shared& shared = remote.shared();
  S3Remote::Caches& caches = remote.caches();
  ClientKey key{region, host};

  // The entry is copied out and the lock dropped before any disk read, so reading credentials
  // never holds up other look-ups.
  std::optional<CacheEntry> cached;
  {
    std::shared_lock lock(caches.clients_lock);
    if (auto it = caches.clients.find(key); it != caches.clients.end()) cached = it->second;
  }

  if (cached) {
    // A client of the default chain is reused without any check: that chain looks after its own
    // credentials.
    if (!host) {
      log::info(kLogTarget, "✔️ Using cached S3 client with AWS credentials");
      return cached->client;
    }
    const std::string host_text = host->to_string();
    // For a host the credentials are read from its auth folder on every call, cached client or
    // not.
    std::filesystem::path auth_dir = ZELTO_TRY(paths::auth_dir(remote.root(), *host));
    auto stored = auth::read_credentials(*shared.storage, auth_dir, *shared.clock);
    // A read failure ends the call with an auth error; no new client is made in that case.
    if (!stored) {
      const std::string text = stored.error().message();
      log::warn(kLogTarget, "❌ Failed to read credentials for {}: {}", host_text, text);
      return fail(Error::auth(*host, AuthErrorKind{AuthErrorKind::Kind::CredentialsRead, text}));
    }
    // Three outcomes: nothing stored goes on to make a new client; the same key and expiry still
    // valid now reuses the cached client; anything else also makes a new one.
    if (!*stored) {
      log::info(kLogTarget, "❌ No credentials found for {}, will create new client", host_text);
    } else if (cached->credentials && *cached->credentials == CredentialStamp{(*stored)->access_key, (*stored)->expires_at} &&
               (*stored)->valid_at(shared.clock->now())) {
      log::info(kLogTarget, "✔️ Using cached S3 client with valid credentials for {}", host_text);
      return cached->client;
    } else {
      // Valid credentials, but not the ones the cached client signs with (a refresh or a new
      // login replaced them): the cached client must not sign another request.
      log::info(kLogTarget, "❌ Cached S3 client for {} signs with replaced credentials, will create new client",
                host_text);
    }
  }

  log::info(kLogTarget, "⏳ Creating new S3 client for region {}", region);
  // The loader carries the remote's clocks, retry jitter and sleep, environment and the storage's
  // AWS files, so each new client retries and times alike.
  auto loader = s3::ConfigLoader::defaults(shared.http_client, shared.clock, shared.monotonic_clock,
                                           shared.retry_jitter, shared.env, aws::storage_files(shared.storage));
  loader.region(region)
      .default_credentials(shared.default_credentials)
      .sleep(shared.retry_sleep);
  std::optional<CredentialStamp> stamp;
  std::optional<s3::Config> config;
  // Without a host the loaded configuration must find credentials of its own; if none, a login is
  // required, with no host named.
  if (!host) {
    log::info(kLogTarget, "⏳ No `&catalog=`, so we use credentials in ~/.aws");
    config = ZELTO_TRY(loader.load());
    if (!config->has_credentials_provider()) return fail(Error::login_required(std::nullopt));
  } else {
    // Fetches the host's credentials, refreshing them when needed; their key and expiry become the
    // stamp that later calls compare with.
    zelto::auth::Credentials credentials =
        ZELTO_TRY(zelto::auth::get_or_refresh_credentials(*shared.storage, remote.root(), shared.http_client, *host,
                                                         *shared.clock));
    log::debug(kLogTarget, "✔️ Got credentials for host {}", host->to_string());
    stamp = CredentialStamp{credentials.access_key, credentials.expires_at};
    // A static provider: the client signs with exactly these credentials until it is replaced in
    // the cache.
    sigv4::AwsCredentials static_credentials{credentials.access_key, credentials.secret_key, credentials.token,
                                           credentials.expires_at, std::string(kRegistryProviderName)};
    loader.credentials_provider(std::make_shared<sigv4::StaticCredentialsProvider>(std::move(static_credentials)));
    config = ZELTO_TRY(loader.load());
  }
  S3Client client(std::move(*config));
  log::debug(kLogTarget, "✔️ created new S3 client for region {}", region);
  {
    std::unique_lock lock(caches.clients_lock);
    // insert_or_assign replaces the entry whose credentials were replaced, so the stale client is
    // no longer handed out.
    caches.clients.insert_or_assign(std::move(key), CacheEntry{client, stamp});
  }
  return client;
}

// Region errors pass through unchanged; client errors that are already LoginRequired or S3 do too,
// and any other is wrapped as an S3 client error with its full context text.
Result<S3Client> get_bucket_client(const S3Remote& remote, const std::optional<Host>& host, std::string_view bucket) {
  std::string region = ZELTO_TRY(bucket_region(remote, bucket));
  auto client = client_for_host(remote, std::move(region), host);
  if (client) return client;
  const Error& e = client.error();
  if (e.kind() == ErrorKind::LoginRequired || e.kind() == ErrorKind::S3) return client;
  return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::Client, full_context_text(e)}).with_summary_of(e));
}

// --- Object operations ---------------------------------------------------------------------

Result<std::size_t> BodyReader::read(std::span<std::uint8_t> buffer) {
  // An empty buffer returns 0 without pulling from the stream; otherwise 0 is returned only at the
  // body's end.
  if (buffer.empty()) return std::size_t{0};
  // Chunks are pulled until one holds bytes or the stream ends; an empty chunk marks the end for
  // every later call.
  while (chunk_.empty() && !done_) {
    chunk_ = ZELTO_TRY(stream_.next_chunk());
    if (chunk_.empty()) done_ = true;
  }
  // At most one chunk is copied per call, so a caller wanting a full buffer loops, as
  // resolve_latest does.
  const std::size_t n = std::min(buffer.size(), chunk_.size());
  std::copy_n(chunk_.data(), n, buffer.data());
  chunk_.remove_prefix(n);
  return n;
}

// Any bytes left from a partial read come first, then the rest of the stream collected at once.
Result<std::string> BodyReader::read_to_end() {
  std::string out(chunk_);
  chunk_ = {};
  if (!done_) {
    std::string rest = ZELTO_TRY(stream_.collect());
    out += rest;
    done_ = true;
  }
  return out;
}

Result<std::pair<s3::ByteStream, uri::S3Uri>> fetch_object(const S3Client& client, const uri::S3Uri& uri) {
  auto reply = client.get_object({uri.bucket, uri.key, uri.version, std::nullopt});
  if (!reply) return fail(std::move(reply).error());
  // The version is the one in the reply, so a read of the latest version records exactly which
  // version it got.
  uri::S3Uri pinned{uri.bucket, uri.key, reply->version_id};
  return std::pair<s3::ByteStream, uri::S3Uri>(std::move(reply->body), std::move(pinned));
}

Result<BodyReader> get_object(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri) {
  log::debug(kLogTarget, "⏳ Getting object - host: {}, uri: {}", short_host(host), uri.to_string());
  S3Client client = ZELTO_TRY(get_bucket_client(remote, host, uri.bucket));
  auto fetched = fetch_object(client, uri);
  if (!fetched) {
    log::warn(kLogTarget, "❌ Failed to get object from {}: {}", uri.to_string(), fetched.error().message());
    return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::GetObject, full_context_text(fetched.error())})
                    .with_summary_of(fetched.error()));
  }
  log::info(kLogTarget, "✔️ Successfully retrieved object from {}", uri.to_string());
  return BodyReader(std::move(fetched->first));
}

Result<std::pair<s3::ByteStream, uri::S3Uri>> get_object_stream(const S3Remote& remote,
                                                                       const std::optional<Host>& host,
                                                                       const uri::S3Uri& uri) {
  log::debug(kLogTarget, "⏳ Getting object stream - host: {}, uri: {}", short_host(host), uri.to_string());
  S3Client client = ZELTO_TRY(get_bucket_client(remote, host, uri.bucket));
  auto fetched = fetch_object(client, uri);
  if (!fetched) {
    log::warn(kLogTarget, "❌ Failed to create stream for {}: {}", uri.to_string(), fetched.error().message());
    return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::GetObjectStream, full_context_text(fetched.error())})
                    .with_summary_of(fetched.error()));
  }
  log::info(kLogTarget, "✔️ Created stream for object {}", uri.to_string());
  return fetched;
}

// An absent object answers false, not an error; only a failed request fails, worded with the
// error's payload text rather than the full context.
Result<bool> object_exists(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri) {
  log::debug(kLogTarget, "⏳ Checking if object exists - host: {}, uri: {}", short_host(host), uri.to_string());
  S3Client client = ZELTO_TRY(get_bucket_client(remote, host, uri.bucket));
  auto head = client.head_object_if_present({uri.bucket, uri.key, uri.version});
  if (!head) {
    log::warn(kLogTarget, "❌ Failed to check object existence at {}: {}", uri.to_string(), short_text(head.error()));
    return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::Exists, head.error().payload_text()})
                    .with_summary_of(head.error()));
  }
  if (!*head) {
    log::info(kLogTarget, "ℹ️ Object does not exist at {}", uri.to_string());
    return false;
  }
  log::info(kLogTarget, "✔️ Object exists at {}", uri.to_string());
  return true;
}

Result<void> put_object(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri,
                        std::string contents) {
  S3Client client = ZELTO_TRY(get_bucket_client(remote, host, uri.bucket));
  auto put = client.put_object(
      {uri.bucket, uri.key, s3::RequestBody::from_bytes(std::move(contents)), std::nullopt, std::nullopt});
  if (!put) {
    return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::PutObject, put.error().payload_text()})
                    .with_summary_of(put.error()));
  }
  return {};
}

Result<void> put_object(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri,
                        std::vector<std::uint8_t> contents) {
  // The bytes are copied into a string body unchanged; the string overload does the request.
  return put_object(remote, host, uri, std::string(contents.begin(), contents.end()));
}

// The object is not read: a HEAD pins the address to the version S3 names, so an unversioned
// address gets the current version.
Result<uri::S3Uri> resolve_object_url(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri) {
  S3Client client = ZELTO_TRY(get_bucket_client(remote, host, uri.bucket));
  auto head = client.head_object({uri.bucket, uri.key, uri.version});
  if (!head) {
    return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::ResolveUrl, head.error().payload_text()})
                    .with_summary_of(head.error()));
  }
  return uri::S3Uri{uri.bucket, uri.key, head->version_id};
}

// --- Uploads ---------------------------------------------------------------------------------

namespace {

// The hash of an upload from the checksum S3 computed: `<base64>` or `<base64>-<parts>`.
Result<checksum::Multihash> chunked_hash(std::string_view base64) {
  return checksum::content_hash_to_multihash(checksum::ContentHash::sha256_chunked(std::string(base64)));
}

// The hash of a single PutObject from S3's plain SHA-256 checksum of its `size`-byte body, of the
// kind it truly is. The chunked hash of an empty body is that plain digest, and of a body that
// fits one part the SHA-256 of it; of a longer body it cannot be derived, so the plain SHA-256 is
// reported under its own code.
Result<checksum::Multihash> single_put_hash(std::string_view base64, std::uint64_t size) {
  // S3's digest, decoded, still under the chunked code.
  const checksum::Multihash reported = ZELTO_TRY(chunked_hash(base64));
  // The part plan of the body's size decides the kind; a count of 0 means an empty body.
  const std::uint64_t parts = checksum::chunked_part_size(size).count;
  if (parts == 0) return reported;  // an empty body: both kinds agree
  std::uint64_t code = checksum::kSha256Code;
  checksum::Bytes digest(reported.digest().begin(), reported.digest().end());
  if (parts == 1) {
    // A body within one part: its chunked hash is the SHA-256 of the plain digest S3 returned,
    // labelled with the chunked code.
    const checksum::Sha256Digest outer = ZELTO_TRY(checksum::Sha256::digest(reported.digest()));
    code = checksum::kSha256ChunkedCode;
    digest.assign(outer.begin(), outer.end());
  }
  // More than one part leaves the plain digest under the plain SHA-256 code.
  auto hash = checksum::Multihash::wrap(code, digest);
  if (!hash) return fail(Error::text(ErrorKind::InvalidMultihash, hash.error().message));
  return std::move(*hash);
}

}  // namespace

// Parts are numbered from 1 and each starts where the last ended, the last one shorter. Were the
// plan 3 parts of 8 bytes for a 20-byte file: (1, 0, 8), (2, 8, 8), (3, 16, 4).
std::vector<PartRange> plan_parts(std::uint64_t size) {
  const checksum::PartSize plan = checksum::chunked_part_size(size);
  std::vector<PartRange> parts;
  parts.reserve(static_cast<std::size_t>(plan.count));
  for (std::uint64_t n = 1; n <= plan.count; ++n) {
    const std::uint64_t offset = (n - 1) * plan.size;
    parts.push_back({static_cast<std::int32_t>(n), offset, std::min(plan.size, size - offset)});
  }
  return parts;
}

// Creates the upload with SHA-256 checksums, sends the parts one after another in plan order, then
// completes it with every part's ETag and checksum. Its result is the version and the hash of the
// composite checksum.
Result<std::pair<uri::S3Uri, checksum::Multihash>> multipart_upload(S3Client client, storage::LocalStorage& storage,
                                                                    const std::filesystem::path& path,
                                                                    const uri::S3Uri& destination, std::uint64_t size) {
  const std::vector<PartRange> plan = plan_parts(size);
  auto created = client.create_multipart_upload({destination.bucket, destination.key, s3::ChecksumAlgorithm::Sha256});
  if (!created) return fail(std::move(created).error());
  // Without an upload id no part can be sent, so the run stops before reading the file.
  if (!created->upload_id) return fail(Error::text(ErrorKind::UploadId, "failed to get an UploadId"));
  const std::string upload_id = *created->upload_id;

  std::vector<s3::CompletedPart> parts;
  parts.reserve(plan.size());
  for (const PartRange& range : plan) {
    // Each part's body is made afresh from the path, after the previous part has answered.
    s3::RequestBody body = ZELTO_TRY(s3::RequestBody::from_path_range(storage, path, range.offset, range.length));
    auto part = client.upload_part({destination.bucket, destination.key, upload_id, range.number, std::move(body),
                                    s3::ChecksumAlgorithm::Sha256});
    if (!part) return fail(std::move(part).error());
    // A reply without ETag or checksum still lists the part, with the empty text.
    parts.push_back({part->e_tag.value_or(""), part->checksum_sha256.value_or(""), range.number});
  }

  auto completed = client.complete_multipart_upload({destination.bucket, destination.key, upload_id, std::move(parts)});
  if (!completed) return fail(std::move(completed).error());
  if (!completed->checksum_sha256) return fail(Error::text(ErrorKind::Checksum, "missing checksum"));
  const std::string& composite = *completed->checksum_sha256;
  // A composite checksum reads "<base64>-<parts>"; only the base64 before the first dash is
  // decoded into the hash.
  const auto dash = composite.find('-');
  // The part count after the "-" is not read.
  if (dash == std::string::npos) return fail(Error::text(ErrorKind::Checksum, "unexpected checksum"));
  checksum::Multihash hash = ZELTO_TRY(chunked_hash(std::string_view(composite).substr(0, dash)));
  return std::pair<uri::S3Uri, checksum::Multihash>(
      uri::S3Uri{destination.bucket, destination.key, completed->version_id}, std::move(hash));
}

// The size used for the hash is that of the body read from the path, not a size given by the
// caller.
Result<std::pair<uri::S3Uri, checksum::Multihash>> put_file(const S3Client& client, storage::LocalStorage& storage,
                                                            const std::filesystem::path& path,
                                                            const uri::S3Uri& destination) {
  s3::RequestBody body = ZELTO_TRY(s3::RequestBody::from_path(storage, path));
  const std::uint64_t body_size = body.size();
  auto put = client.put_object({destination.bucket, destination.key, std::move(body),
                                s3::ChecksumAlgorithm::Sha256, std::nullopt});
  // Worded without the cause: the short text and the debug form alone.
  if (!put) {
    return fail(s3_raw(fmt::format("{} ({})", short_text(put.error()), short_debug(put.error())))
                    .with_summary_of(put.error()));
  }
  if (!put->checksum_sha256) return fail(Error::text(ErrorKind::Checksum, "missing checksum"));
  checksum::Multihash hash = ZELTO_TRY(single_put_hash(*put->checksum_sha256, body_size));
  return std::pair<uri::S3Uri, checksum::Multihash>(uri::S3Uri{destination.bucket, destination.key, put->version_id},
                                                    std::move(hash));
}

// Size 0 goes through one PutObject; any other size through a multipart upload. Failures of either
// are wrapped as an UploadFile S3 error with message and debug form, while errors from getting the
// client pass through.
Result<std::pair<uri::S3Uri, checksum::Multihash>> upload_file(const S3Remote& remote, const std::optional<Host>& host,
                                                               const std::filesystem::path& path,
                                                               const uri::S3Uri& destination, std::uint64_t size) {
  S3Client client = ZELTO_TRY(get_bucket_client(remote, host, destination.bucket));
  storage::LocalStorage& storage = remote.storage();
  auto uploaded = size == 0 ? put_file(client, storage, path, destination)
                            : multipart_upload(client, storage, path, destination, size);
  if (!uploaded) {
    return fail(Error::s3(host, S3ErrorKind{S3ErrorKind::Kind::UploadFile,
                                            fmt::format("{} ({})", uploaded.error().message(), uploaded.error().debug())})
                    .with_summary_of(uploaded.error()));
  }
  return uploaded;
}

}  // namespace zelto::remote
