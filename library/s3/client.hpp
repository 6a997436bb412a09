#pragma once
// The S3 client facility: the six operations the library uses, each request signed with
// SigV4, sent through the shared HTTP transport, and retried with the usual S3 client defaults
// (3 attempts in all, exponential back-off with full jitter from 1 s up to 20 s) when it fails
// on a broken connection, an unreadable reply, a 5xx, a throttling answer or a timeout.
//
// A stalled server must not hold a caller for minutes, nor one that keeps the transfer alive with
// a byte now and then: an attempt that moves no byte for 15 s fails, and so does one that moves
// less than 1 KiB a second over a stretch of 15 s (its bytes over the last 15 s come to less than
// 1 KiB for every second of it but its longest pause, which the no-byte limit judges on its own),
// either way as a stall at that point fails. The attempts of one request, with the pauses between
// them, spend at most 45 s stalled: every gap of a second or more without a byte counts, and for
// an attempt that ends behind 1 KiB a second, the whole stretch in which it is behind. A
// transfer at an ordinary pace is never cut, however long it takes, nor one that is back at 1 KiB
// a second or more after a pause shorter than the no-byte limit; one that was keeping up when it
// broke off keeps its retries, however long it ran. A retry starts only when its connect
// time-out and at least one second of stall time-out fit in what is left of the 45 s, and its
// stall time-out, the stretch of its floor with it, is cut to what is left, in whole seconds. The
// time a caller takes between reads of an object's body does not count. The one exception to the
// floor is CompleteMultipartUpload, whose reply S3 keeps open with a blank now and then while it
// joins the parts: it is held to the stall limit alone.
//
// The stall limit, the floor and the 45 s are measured on the configuration's monotonic clock, and
// the back-off is a sleep for a length of time, so a step of the system's date neither cuts a
// transfer nor spends or lengthens the retries' time; the UTC clock only dates the signatures and
// judges the credentials' expiry.
//
// A `Client` is a handle: copies share one configuration, one credentials provider and the
// transport's connections, and may be used from several threads at once.
//
// Checksums: with `ChecksumAlgorithm::Sha256` the body's SHA-256 is computed (a file body is read
// once for it, then streamed again while it is sent) and sent as `x-amz-checksum-sha256` with
// `x-amz-sdk-checksum-algorithm: SHA256`; the same digest is the signed payload hash.
//
// Failures: S3Raw whose text is the full context text of what went wrong: a short text ("failed
// to construct request", "dispatch failure", "response error" or "service error"), ": " and its
// cause, then " (" and the debug form ")" (a service error's debug form names the operation,
// status, code, message, request id, and the endpoint or region S3 points to). The error's
// detail (`Error::detail`) holds the short text as its message and the debug form alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "http/http.hpp"
#include "sigv4/credentials.hpp"
#include "s3/body.hpp"
#include "s3/endpoint.hpp"
#include "core/result.hpp"

namespace zelto::s3 {

struct RetryConfig {
  int max_attempts = 3;
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{20'000};
  // The time that the attempts of a request, and the pauses between them, may spend stalled, as
  // the comment above counts it (zero: no such bound), measured on the monotonic clock.
  std::chrono::milliseconds max_elapsed{45'000};
};

// A uniform draw from [0, 1) for the back-off's full jitter; called from any thread.
using Jitter = std::function<double()>;
// Draws from a generator of its own, seeded once from the system's random device.
Jitter random_jitter();

struct Config {
  // What every configuration needs: the transport, the signing clock, the clock of intervals and
  // the back-off's jitter.
  Config(http::Client http_client, std::shared_ptr<const Clock> clock,
         std::shared_ptr<const MonotonicClock> monotonic_clock, Jitter jitter);

  std::string region;
  // Null: every request fails before it is sent.
  std::shared_ptr<const sigv4::CredentialsProvider> credentials_provider;
  // Set: every request goes there, path style (see endpoint.hpp).
  std::optional<Endpoint> endpoint;
  RetryConfig retry;
  http::Client http_client;
  // How the client waits between attempts; default: the calling thread sleeps (on the system's
  // monotonic clock).
  std::function<void(std::chrono::milliseconds)> sleep;
  // The signing time, against which the credentials' expiry is judged. Null: every request fails
  // before it is sent.
  std::shared_ptr<const Clock> clock;
  // What the stall limit, the floor and the request's bound are measured on. Null: every request
  // fails before it is sent.
  std::shared_ptr<const MonotonicClock> monotonic_clock;
  // Null: every request fails before it is sent.
  Jitter jitter;
  std::chrono::milliseconds connect_timeout{3100};
  // A transfer that moves no byte for this long, or less than 1 KiB a second over this long, fails
  // (and is retried where that is safe); zero: neither limit.
  std::chrono::milliseconds stall_timeout = http::kStallTimeout;

  bool has_credentials_provider() const { return credentials_provider != nullptr; }
};

enum class ChecksumAlgorithm { Sha256 };

struct GetObjectInput {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  std::optional<std::string> range;  // "bytes=0-9"
};
struct GetObjectOutput {
  ByteStream body;
  std::optional<std::string> version_id;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> e_tag;
  std::optional<std::string> content_type;
};

struct HeadObjectInput {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
};
struct HeadObjectOutput {
  std::optional<std::string> version_id;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> e_tag;
  std::optional<std::string> content_type;
};

struct PutObjectInput {
  std::string bucket;
  std::string key;
  RequestBody body;
  std::optional<ChecksumAlgorithm> checksum_algorithm;
  std::optional<std::string> content_type;
};
struct PutObjectOutput {
  std::optional<std::string> e_tag;
  std::optional<std::string> version_id;
  std::optional<std::string> checksum_sha256;
};

struct CreateMultipartUploadInput {
  std::string bucket;
  std::string key;
  std::optional<ChecksumAlgorithm> checksum_algorithm;
};
struct CreateMultipartUploadOutput {
  std::optional<std::string> upload_id;
};

struct UploadPartInput {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::int32_t part_number = 0;
  RequestBody body;
  std::optional<ChecksumAlgorithm> checksum_algorithm;
};
struct UploadPartOutput {
  std::optional<std::string> e_tag;
  std::optional<std::string> checksum_sha256;
};

struct CompletedPart {
  std::optional<std::string> e_tag;  // sent as <ETag> when set (an empty text included)
  std::optional<std::string> checksum_sha256;
  std::int32_t part_number = 0;
};
struct CompleteMultipartUploadInput {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::vector<CompletedPart> parts;
};
struct CompleteMultipartUploadOutput {
  std::optional<std::string> location;
  std::optional<std::string> e_tag;
  std::optional<std::string> checksum_sha256;
  std::optional<std::string> checksum_type;
  std::optional<std::string> version_id;
};

class Client {
 public:
  explicit Client(Config config);

  const Config& config() const;
  bool same_as(const Client& other) const { return impl_ == other.impl_; }

  Result<GetObjectOutput> get_object(const GetObjectInput& input) const;
  Result<HeadObjectOutput> head_object(const HeadObjectInput& input) const;
  // HeadObject where S3's not-found answer (404: NoSuchKey, NoSuchVersion, NotFound,
  // NoSuchBucket) is none rather than a failure.
  Result<std::optional<HeadObjectOutput>> head_object_if_present(const HeadObjectInput& input) const;
  Result<PutObjectOutput> put_object(const PutObjectInput& input) const;
  Result<CreateMultipartUploadOutput> create_multipart_upload(const CreateMultipartUploadInput& input) const;
  Result<UploadPartOutput> upload_part(const UploadPartInput& input) const;
  Result<CompleteMultipartUploadOutput> complete_multipart_upload(const CompleteMultipartUploadInput& input) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// The XML body of a CompleteMultipartUpload request.
std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts);

}  // namespace zelto::s3
