#pragma once
// The library's access to S3: the S3 remote with its region and client caches, the operations on
// single objects, the multipart upload of a package file and the upload of one file.
//
// Every S3 request first asks `get_bucket_client` for a client for the bucket's region and the
// package's optional catalog host:
// - the region comes from the remote's cache, else from one unsigned HEAD of the bucket on the
//   S3 global endpoint (the endpoint variables replace it, as they replace every S3 endpoint),
//   whose `x-amz-bucket-region` header names it;
// - the client comes from the remote's cache, keyed by region and host, else it is built: with
//   the default AWS credential chain without a host, else with the host's temporary credentials.
//   A cached client of a host is reused only while the host's stored credentials are valid AND
//   are the very credentials it signs with (same key, same expiry), so a refresh or a new login
//   elsewhere never leaves requests signed with credentials that have been replaced or expired.
//
// Log events have the target `zelto_core::io::remote::s3`. No event, error text or debug form
// carries a key, secret, token or signature.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checksum/multihash.hpp"
#include "checksum/reader.hpp"
#include "core/clock.hpp"
#include "core/host.hpp"
#include "core/result.hpp"
#include "http/http.hpp"
#include "aws/environment.hpp"
#include "s3/client.hpp"
#include "s3/config_loader.hpp"
#include "storage/local.hpp"
#include "uri/s3.hpp"

namespace zelto::remote {

inline constexpr std::string_view kLogTarget = "zelto_core::io::remote::s3";
// The provider name of the static credentials made from a catalog host's credentials.
inline constexpr std::string_view kRegistryProviderName = "zelto-registry";

// An S3 client of the facility: a handle, copies share one client.
using S3Client = s3::Client;

// What the remote touches, all of it the caller's: the transport, the clocks (UTC, which dates
// things, and monotonic, on which the S3 clients measure time-outs and their retries' bound), the
// retry jitter, the environment (AWS endpoint and credential variables) and the storage (the files
// it uploads, stored credentials, the shared AWS files). None may be null.
struct RemoteOptions {
  RemoteOptions(http::Client http, std::shared_ptr<const Clock> remote_clock,
                std::shared_ptr<const MonotonicClock> remote_monotonic_clock, s3::Jitter jitter,
                std::shared_ptr<const aws::Environment> environment, std::shared_ptr<storage::LocalStorage> local)
      : http_client(std::move(http)),
        clock(std::move(remote_clock)),
        monotonic_clock(std::move(remote_monotonic_clock)),
        retry_jitter(std::move(jitter)),
        env(std::move(environment)),
        storage(std::move(local)) {}

  http::Client http_client;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<const MonotonicClock> monotonic_clock;
  // The back-off's draws between attempts of a request.
  s3::Jitter retry_jitter;
  std::shared_ptr<const aws::Environment> env;
  std::shared_ptr<storage::LocalStorage> storage;
  // The credentials of requests without a catalog host; unset: the default AWS chain over `env`,
  // reading its files through `storage`.
  s3::DefaultCredentialsFactory default_credentials;
  // How the clients wait between attempts of a request (default: the calling thread sleeps).
  std::function<void(std::chrono::milliseconds)> retry_sleep;
};

class S3Remote {
 public:
  // A remote with empty caches. Touches neither disk nor network.
  S3Remote(std::filesystem::path root, RemoteOptions options);
  S3Remote(S3Remote&&) noexcept;
  S3Remote& operator=(S3Remote&&) noexcept;
  ~S3Remote();

  // A copy sharing the HTTP client and the region cache (what either learns, both know), whose
  // client cache starts as a snapshot of this remote's.
  // (`RemoteInit` would report a poisoned lock; C++ locks are never poisoned, so it cannot fail.)
  Result<S3Remote> try_clone() const;

  const std::filesystem::path& root() const { return root_; }
  const http::Client& http_client() const;
  // The clock by which credentials expire and commits are stamped.
  const Clock& clock() const;
  // The storage through which the remote reads the files it uploads.
  storage::LocalStorage& storage() const;

  struct Shared;
  struct Caches;

  // Internals shared with the operations of this module.
  const Shared& shared() const { return *shared_; }
  Caches& caches() const { return *caches_; }

 private:
  S3Remote(std::filesystem::path root, std::shared_ptr<const Shared> shared, std::unique_ptr<Caches> caches);
  std::filesystem::path root_;
  std::shared_ptr<const Shared> shared_;
  std::unique_ptr<Caches> caches_;
};

// --- The client step -------------------------------------------------------------------------

// The client for the bucket's region and the host. Region failures come back unchanged;
// client failures other than LoginRequired and S3 as S3 of kind Client with their full context text.
Result<S3Client> get_bucket_client(const S3Remote& remote, const std::optional<Host>& host, std::string_view bucket);
// The bucket's region: from the cache, else from the bucket-region request (then cached).
Result<std::string> bucket_region(const S3Remote& remote, std::string_view bucket);
// The unsigned HEAD of the bucket on the global endpoint (or the configured one), and its
// `x-amz-bucket-region` header, whatever the status. Failures: the request's `Http` error;
// MissingHTTPHeader("x-amz-bucket-region"); ToString for a value that is not visible ASCII; S3Raw
// for a value that is not a plain region name (it would become part of a host name).
Result<std::string> fetch_bucket_region(const http::Client& http_client, std::string_view bucket,
                                        const std::optional<s3::Endpoint>& endpoint = std::nullopt);
Result<S3Client> client_for_host(const S3Remote& remote, std::string region, const std::optional<Host>& host);

// The message of the S3 errors: the error's text, ": " and each cause's text, then " (" debug ")".
std::string full_context_text(const Error& error);

// --- Object operations -----------------------------------------------------------------------

// A reader over a body stream: hands out the current chunk's bytes before it asks for the next.
class BodyReader final : public checksum::Reader {
 public:
  explicit BodyReader(s3::ByteStream stream) : stream_(std::move(stream)) {}
  // Io when the transfer breaks off.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<std::string> read_to_end();

 private:
  s3::ByteStream stream_;
  std::string_view chunk_;
  bool done_ = false;
};

Result<BodyReader> get_object(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri);
// The body stream and the address pinned to the version S3 served (none when it named none).
Result<std::pair<s3::ByteStream, uri::S3Uri>> get_object_stream(const S3Remote& remote,
                                                                       const std::optional<Host>& host,
                                                                       const uri::S3Uri& uri);
Result<bool> object_exists(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri);
// Writes the whole buffer; the URI's version is not used. No checksum or content type is set.
Result<void> put_object(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri,
                        std::string contents);
Result<void> put_object(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri,
                        std::vector<std::uint8_t> contents);
// The address pinned to the version that HeadObject names.
Result<uri::S3Uri> resolve_object_url(const S3Remote& remote, const std::optional<Host>& host, const uri::S3Uri& uri);
// GetObject with the URI's version; a failure is S3Raw with the facility's context text.
Result<std::pair<s3::ByteStream, uri::S3Uri>> fetch_object(const S3Client& client, const uri::S3Uri& uri);

// --- Uploads ---------------------------------------------------------------------------------

// Part n of a multipart upload: `length` bytes from `offset`.
struct PartRange {
  std::int32_t number;
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const PartRange&) const = default;
};
// The parts of checksum::chunked_part_size(size): every part but the last of the part size, the
// last of 1 to part-size bytes, together exactly bytes 0 to size - 1.
std::vector<PartRange> plan_parts(std::uint64_t size);

// Uploads the first `size` (> 0) bytes of the file as one multipart upload with SHA-256 part
// checksums, in the parts of checksum::chunked_part_size. Returns the object's address with the
// version S3 gave it and the sha2-256-chunked hash from S3's composite checksum. The file is read
// through `storage`.
Result<std::pair<uri::S3Uri, checksum::Multihash>> multipart_upload(S3Client client, storage::LocalStorage& storage,
                                                                    const std::filesystem::path& path,
                                                                    const uri::S3Uri& destination, std::uint64_t size);
// One PutObject of the whole file (its length measured now) with a SHA-256 checksum. The hash is
// labelled with the kind it is: the sha2-256-chunked hash derived from S3's checksum when the body
// is empty or fits one part (8 MiB), else S3's plain SHA-256 under code 0x16.
Result<std::pair<uri::S3Uri, checksum::Multihash>> put_file(const S3Client& client, storage::LocalStorage& storage,
                                                            const std::filesystem::path& path,
                                                            const uri::S3Uri& destination);
// put_file for size 0, else multipart_upload, reading the file through the remote's storage;
// failures after the client step are S3 UploadFile.
Result<std::pair<uri::S3Uri, checksum::Multihash>> upload_file(const S3Remote& remote, const std::optional<Host>& host,
                                                               const std::filesystem::path& path,
                                                               const uri::S3Uri& destination, std::uint64_t size);

}  // namespace zelto::remote
