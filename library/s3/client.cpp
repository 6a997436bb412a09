#include "s3/client.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <mutex>
#include <random>
#include <thread>

#include "s3/error_internal.hpp"
#include "sigv4/sigv4.hpp"
#include "xml/xml.hpp"

namespace zelto::s3 {
namespace {

constexpr std::uint64_t kMaxReplyBody = 16u << 20;  // XML replies are small; an error body is never streamed
constexpr std::uint64_t kMaxErrorBody = 1u << 20;
constexpr std::string_view kUserAgent = "zelto-s3client/1.0";

struct Call {
  std::string_view operation;
  http::Method method = http::Method::Get;
  std::string bucket;
  std::string key;
  std::vector<std::pair<std::string, std::string>> query;
  http::Headers headers;
  RequestBody body;
  std::optional<std::string> payload_hash;  // hex, when already known
  bool stream_success = false;              // hand a 2xx body out as a stream
  bool errors_in_200 = false;               // a 200 may carry <Error> (CompleteMultipartUpload)
};

// How one attempt's bytes move, on the configuration's clock. The attempt keeps up while the bytes
// since it last kept up come to 1 KiB for every second since then; one that falls behind for its
// stretch (its stall limit) has stalled as surely as one that moves nothing, and its progress
// callback ends it there. What counts against the request's bound: every gap of a second or more
// without a byte (from the attempt's start to its first byte and from its last byte to its end
// among them), and for an attempt that ends behind, the whole time since it last kept up. The time
// a caller takes between reads of a streamed body is its own, not the transfer's. The transport
// reports progress on the thread that sends or reads, which for a streamed body may be another
// than the caller's.
class ByteWatch {
 public:
  static constexpr std::chrono::nanoseconds kMovingGap = std::chrono::seconds(1);
  static constexpr std::int64_t kFloor = 1024;  // bytes a second

  // A stretch of zero: no floor (as a stall limit of zero is none).
  ByteWatch(std::shared_ptr<const Clock> clock, std::chrono::milliseconds stretch)
      : clock_(std::move(clock)), stretch_(stretch), last_(now()), kept_up_(last_) {}

  // Bytes moved: how much longer the attempt may go on before it has been behind for its stretch.
  std::optional<std::chrono::milliseconds> moved(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::int64_t t = now();
    if (t - last_ >= kMovingGap.count()) idle_ += t - last_;
    last_ = t;
    since_kept_up_ += bytes;
    if (since_kept_up_ >= owed(t - kept_up_)) {
      kept_up_ = t;
      since_kept_up_ = 0;
      idle_when_kept_up_ = idle_;
    }
    if (stretch_.count() <= 0) return std::nullopt;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::nanoseconds(kept_up_ + std::chrono::nanoseconds(stretch_).count() - t));
    return std::max(left, std::chrono::milliseconds(0));
  }
  // The caller has what was read so far; it reads again. The time between is its own.
  void handed_out() {
    std::lock_guard<std::mutex> guard(mutex_);
    handed_at_ = now();
  }
  void reading() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!handed_at_) return;
    const std::int64_t away = std::max<std::int64_t>(now() - *handed_at_, 0);
    last_ += away;
    kept_up_ += away;
    handed_at_.reset();
  }
  // The time up to `end` that counts against the request's bound.
  std::chrono::nanoseconds idle_until(UtcTime end) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::int64_t e = end.time_since_epoch().count();
    if (kept_up_ < last_) return std::chrono::nanoseconds(idle_when_kept_up_ + (e - kept_up_));
    const std::int64_t trailing = e - last_;
    return std::chrono::nanoseconds(idle_ + (trailing >= kMovingGap.count() ? trailing : 0));
  }

 private:
  std::int64_t now() const { return clock_->now().time_since_epoch().count(); }
  // The bytes that keep up with the floor over `elapsed` nanoseconds.
  static std::uint64_t owed(std::int64_t elapsed) {
    return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed / 1000) * kFloor / 1'000'000;
  }

  std::shared_ptr<const Clock> clock_;  // a streamed body may outlive the client
  const std::chrono::milliseconds stretch_;
  mutable std::mutex mutex_;
  std::int64_t last_;                  // when a byte last moved, or the attempt started
  std::int64_t idle_ = 0;              // the gaps of a second or more before `last_`
  std::int64_t kept_up_;               // when the bytes last came up to the floor
  std::uint64_t since_kept_up_ = 0;    // bytes moved since then
  std::int64_t idle_when_kept_up_ = 0;  // `idle_` then
  std::optional<std::int64_t> handed_at_;
};

// A streamed body that tells its attempt's watch when the caller has the bytes and when it reads
// again, so that the caller's own pace never counts against the transfer.
class WatchedExchange final : public http::Exchange {
 public:
  WatchedExchange(http::ResponseStream stream, std::shared_ptr<ByteWatch> watch)
      : stream_(std::move(stream)), watch_(std::move(watch)) {
    watch_->handed_out();
  }

  int status() const override { return stream_.status(); }
  const http::Headers& headers() const override { return stream_.headers(); }
  const std::string& url() const override { return stream_.url(); }
  std::uint64_t bytes_read() const override { return stream_.bytes_read(); }
  Result<std::string_view> next_chunk() override {
    watch_->reading();
    auto chunk = stream_.next_chunk();
    watch_->handed_out();
    return chunk;
  }

 private:
  http::ResponseStream stream_;
  std::shared_ptr<ByteWatch> watch_;
};

struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
  std::optional<http::ResponseStream> stream;
};

std::optional<std::uint64_t> header_u64(const http::Headers& h, std::string_view name) {
  auto v = h.get(name);
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string code_from_status(int status) {
  std::string phrase(http::reason_phrase(status));
  std::erase(phrase, ' ');
  std::erase(phrase, '-');
  return phrase.empty() ? fmt::format("Http{}", status) : phrase;
}

ServiceError service_error_from(std::string_view operation, int status, const http::Headers& headers,
                                std::string_view body) {
  ServiceError e;
  e.operation = std::string(operation);
  e.status = status;
  e.request_id = headers.get("x-amz-request-id");
  e.region = headers.get("x-amz-bucket-region");
  if (auto doc = xml::parse(body); doc && doc->name == "Error") {
    e.code = doc->child_text("Code").value_or("");
    e.message = doc->child_text("Message").value_or("");
    if (auto id = doc->child_text("RequestId")) e.request_id = *id;
    if (auto ep = doc->child_text("Endpoint")) e.endpoint = *ep;
    if (auto r = doc->child_text("Region")) e.region = *r;
    // Deliberately not read: StringToSign and CanonicalRequest (the latter holds the session token).
  }
  if (e.code.empty()) e.code = code_from_status(status);
  return e;
}

std::string_view algorithm_name(ChecksumAlgorithm) { return "SHA256"; }

// The call of one operation on one object; the operations add their query, headers and body.
Call object_call(std::string_view operation, http::Method method, const std::string& bucket, const std::string& key) {
  Call call;
  call.operation = operation;
  call.method = method;
  call.bucket = bucket;
  call.key = key;
  return call;
}

void add_version(Call& call, const std::optional<std::string>& version_id) {
  if (version_id) call.query.emplace_back("versionId", *version_id);
}

Call head_call(const HeadObjectInput& input) {
  Call call = object_call("HeadObject", http::Method::Head, input.bucket, input.key);
  add_version(call, input.version_id);
  return call;
}

HeadObjectOutput head_output(const Reply& reply) {
  return HeadObjectOutput{reply.headers.get("x-amz-version-id"), header_u64(reply.headers, "content-length"),
                          reply.headers.get("etag"), reply.headers.get("content-type")};
}

// The body's SHA-256 as S3's checksum headers, and as the signed payload hash, when asked for.
Outcome<void> add_checksum(Call& call, const std::optional<ChecksumAlgorithm>& algorithm) {
  if (!algorithm) return {};
  auto digest = call.body.sha256();
  if (!digest) return std::unexpected(S3Error::construction(digest.error().message()));
  call.headers.append("x-amz-checksum-sha256", sigv4::base64(*digest));
  call.headers.append("x-amz-sdk-checksum-algorithm", std::string(algorithm_name(*algorithm)));
  call.payload_hash = sigv4::hex(*digest);
  return {};
}

// The XML document of a successful reply.
Outcome<xml::Element> xml_reply(std::string_view operation, const Reply& reply) {
  auto doc = xml::parse(reply.body);
  if (!doc) return std::unexpected(S3Error::response(std::string(operation), "the reply is not XML: " + doc.error()));
  return std::move(*doc);
}

}  // namespace

Jitter random_jitter() {
  struct Source {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
  };
  auto source = std::make_shared<Source>();
  return [source] {
    std::lock_guard<std::mutex> guard(source->mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(source->engine);
  };
}

Config::Config(http::Client http_client, std::shared_ptr<const Clock> clock, Jitter jitter)
    : http_client(std::move(http_client)), clock(std::move(clock)), jitter(std::move(jitter)) {}

struct Client::Impl {
  Config config;

  explicit Impl(Config c) : config(std::move(c)) {}

  // Full jitter: a uniform wait between zero and the attempt's exponential cap.
  std::chrono::milliseconds backoff(int attempt) const {
    double cap = static_cast<double>(config.retry.initial_backoff.count()) * static_cast<double>(1ULL << std::min(attempt - 1, 30));
    cap = std::min(cap, static_cast<double>(config.retry.max_backoff.count()));
    return std::chrono::milliseconds(static_cast<long long>(cap * config.jitter()));
  }

  void wait(std::chrono::milliseconds d) const {
    if (config.sleep) {
      config.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  }

  Outcome<void> check_config() const;
  Outcome<std::string> payload_hash(const Call& call) const;
  http::Request request_for(const Call& call, std::string url) const;
  Outcome<Reply> attempt(const Call& call, const http::Request& request) const;
  Outcome<Reply> execute(const Call& call) const;
  std::optional<std::chrono::milliseconds> retry_stall_timeout(std::chrono::nanoseconds idle,
                                                               std::chrono::milliseconds pause) const;
};

// What the configuration must name before any request is made.
Outcome<void> Client::Impl::check_config() const {
  if (!config.endpoint && !is_plain_region(config.region)) {
    return std::unexpected(S3Error::construction(
        fmt::format("the region {} is not a plain AWS region name", debug_quote(config.region))));
  }
  if (!config.credentials_provider) {
    return std::unexpected(S3Error::construction("no credentials provider is configured"));
  }
  if (!config.clock) return std::unexpected(S3Error::construction("no clock is configured"));
  if (!config.jitter) return std::unexpected(S3Error::construction("no retry jitter is configured"));
  return {};
}

// The signed payload hash: given by the operation, the empty body's, or the body's own.
Outcome<std::string> Client::Impl::payload_hash(const Call& call) const {
  if (call.payload_hash) return *call.payload_hash;
  if (call.body.size() == 0) return std::string(sigv4::kEmptyPayloadHash);
  auto digest = call.body.sha256();
  if (!digest) return std::unexpected(S3Error::construction(digest.error().message()));
  return sigv4::hex(*digest);
}

// The unsigned request of a call: S3 answers its own redirects, and a stalled transfer fails.
http::Request Client::Impl::request_for(const Call& call, std::string url) const {
  http::Request request;
  request.method = call.method;
  request.url = std::move(url);
  request.headers = call.headers;
  request.headers.set("User-Agent", std::string(kUserAgent));
  request.body = call.body.http_body();
  request.follow_redirects = false;
  request.connect_timeout = config.connect_timeout;
  request.stall_timeout = config.stall_timeout;
  return request;
}

// One signed request and its reply, or what went wrong (not yet redacted).
Outcome<Reply> Client::Impl::attempt(const Call& call, const http::Request& request) const {
  auto opened = config.http_client.open(request);
  if (!opened) return std::unexpected(S3Error::dispatch(std::string(call.operation), opened.error()));
  const int status = opened->status();
  if (status < 200 || status > 299) {
    std::string body;
    if (call.method != http::Method::Head) {
      if (auto read = opened->read_all(kMaxErrorBody)) body = std::move(*read);
    }
    return std::unexpected(S3Error::service(service_error_from(call.operation, status, opened->headers(), body)));
  }
  if (call.stream_success) return Reply{status, opened->headers(), {}, std::move(*opened)};
  auto body = opened->read_all(kMaxReplyBody);
  if (!body) {
    return std::unexpected(
        S3Error::response(std::string(call.operation), "the reply body could not be read", &body.error()));
  }
  if (call.errors_in_200) {
    // S3 may answer 200 and fail afterwards: the body then holds an <Error>.
    if (auto doc = xml::parse(*body); doc && doc->name == "Error") {
      return std::unexpected(S3Error::service(service_error_from(call.operation, status, opened->headers(), *body)));
    }
  }
  return Reply{status, opened->headers(), std::move(*body), std::nullopt};
}

Outcome<Reply> Client::Impl::execute(const Call& call) const {
  if (auto checked = check_config(); !checked) return std::unexpected(std::move(checked.error()));
  auto hash = payload_hash(call);
  if (!hash) return std::unexpected(std::move(hash.error()));

  std::string url = object_url(config.endpoint, config.region, call.bucket, call.key);
  if (!call.query.empty()) url += "?" + sigv4::encode_query(call.query);
  const http::Request unsigned_request = request_for(call, std::move(url));

  const int attempts = std::max(1, config.retry.max_attempts);
  // What the attempts and the pauses between them spent stalled: the bound of a stalling or
  // trickling server, which a transfer that was keeping up when it broke off does not use up.
  std::chrono::nanoseconds idle{0};
  http::Request next = unsigned_request;
  for (int attempt_number = 1;; ++attempt_number) {
    auto credentials = config.credentials_provider->provide_credentials();
    if (!credentials) {
      return std::unexpected(
          S3Error::construction(fmt::format("failed to load credentials: {}", credentials.error().message())));
    }
    const UtcTime signing_time = config.clock->now();
    if (credentials->expires_within(signing_time)) {
      return std::unexpected(S3Error::construction(fmt::format(
          "the credentials of {} expired at {:%Y-%m-%dT%H:%M:%SZ}", credentials->provider_name,
          std::chrono::floor<std::chrono::seconds>(*credentials->expiry))));
    }
    http::Request request = next;
    auto signed_request =
        sigv4::sign_request(request, *hash, *credentials, sigv4::Scope{config.region, "s3", signing_time});
    if (!signed_request) return std::unexpected(S3Error::construction(signed_request.error().message()));

    // Shared, as a streamed body reports its progress after this call has returned.
    // S3 answers a CompleteMultipartUpload with a 200 at once and then sends a blank now and then
    // while it joins the parts, which may take minutes: that reply is held to the stall limit only.
    auto watch = std::make_shared<ByteWatch>(config.clock, call.errors_in_200 ? std::chrono::milliseconds(0)
                                                                              : request.stall_timeout);
    request.on_progress = [watch](std::uint64_t bytes) { return watch->moved(bytes); };
    auto reply = attempt(call, request);
    if (reply) {
      if (reply->stream) {
        reply->stream = http::ResponseStream(std::make_unique<WatchedExchange>(std::move(*reply->stream), watch));
      }
      return reply;
    }
    idle += watch->idle_until(config.clock->now());
    S3Error failure = std::move(reply.error());
    failure.redact(credentials->secret_access_key);
    if (credentials->session_token) failure.redact(*credentials->session_token);
    if (!failure.is_retryable() || attempt_number >= attempts) return std::unexpected(std::move(failure));
    const std::chrono::milliseconds pause = backoff(attempt_number);
    auto stall = retry_stall_timeout(idle, pause);
    if (!stall) return std::unexpected(std::move(failure));
    wait(pause);
    idle += pause;
    next.stall_timeout = *stall;
  }
}

// The stall time-out of an attempt that starts after `pause`, or none when it could not end within
// the request's idle time: what is left of it after the pause and the connect time-out, in whole
// seconds, at most the configured stall time-out.
std::optional<std::chrono::milliseconds> Client::Impl::retry_stall_timeout(std::chrono::nanoseconds idle,
                                                                           std::chrono::milliseconds pause) const {
  if (config.retry.max_elapsed.count() <= 0) return config.stall_timeout;
  const auto left = std::chrono::floor<std::chrono::seconds>(config.retry.max_elapsed - idle - pause -
                                                             config.connect_timeout);
  if (left < std::chrono::seconds(1)) return std::nullopt;
  if (config.stall_timeout.count() > 0 && config.stall_timeout < left) return config.stall_timeout;
  return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

Client::Client(Config config) : impl_(std::make_shared<const Impl>(std::move(config))) {}

const Config& Client::config() const { return impl_->config; }

Result<GetObjectOutput> Client::get_object(const GetObjectInput& input) const {
  Call call = object_call("GetObject", http::Method::Get, input.bucket, input.key);
  add_version(call, input.version_id);
  if (input.range) call.headers.append("Range", *input.range);
  call.stream_success = true;
  auto reply = impl_->execute(call);
  if (!reply) return fail(reply.error().to_error());
  GetObjectOutput out{ByteStream(std::move(*reply->stream)), reply->headers.get("x-amz-version-id"),
                      header_u64(reply->headers, "content-length"), reply->headers.get("etag"),
                      reply->headers.get("content-type")};
  return out;
}

Result<HeadObjectOutput> Client::head_object(const HeadObjectInput& input) const {
  auto reply = impl_->execute(head_call(input));
  if (!reply) return fail(reply.error().to_error());
  return head_output(*reply);
}

Result<std::optional<HeadObjectOutput>> Client::head_object_if_present(const HeadObjectInput& input) const {
  auto reply = impl_->execute(head_call(input));
  if (!reply) {
    if (reply.error().is_not_found()) return std::optional<HeadObjectOutput>();
    return fail(reply.error().to_error());
  }
  return std::optional<HeadObjectOutput>(head_output(*reply));
}

Result<PutObjectOutput> Client::put_object(const PutObjectInput& input) const {
  Call call = object_call("PutObject", http::Method::Put, input.bucket, input.key);
  call.body = input.body;
  if (input.content_type) call.headers.append("Content-Type", *input.content_type);
  if (auto added = add_checksum(call, input.checksum_algorithm); !added) return fail(added.error().to_error());
  auto reply = impl_->execute(call);
  if (!reply) return fail(reply.error().to_error());
  return PutObjectOutput{reply->headers.get("etag"), reply->headers.get("x-amz-version-id"),
                         reply->headers.get("x-amz-checksum-sha256")};
}

Result<CreateMultipartUploadOutput> Client::create_multipart_upload(const CreateMultipartUploadInput& input) const {
  Call call = object_call("CreateMultipartUpload", http::Method::Post, input.bucket, input.key);
  call.query.emplace_back("uploads", "");
  if (input.checksum_algorithm)
    call.headers.append("x-amz-checksum-algorithm", std::string(algorithm_name(*input.checksum_algorithm)));
  auto reply = impl_->execute(call);
  if (!reply) return fail(reply.error().to_error());
  auto doc = xml_reply(call.operation, *reply);
  if (!doc) return fail(doc.error().to_error());
  return CreateMultipartUploadOutput{doc->child_text("UploadId")};
}

Result<UploadPartOutput> Client::upload_part(const UploadPartInput& input) const {
  Call call = object_call("UploadPart", http::Method::Put, input.bucket, input.key);
  call.query.emplace_back("partNumber", std::to_string(input.part_number));
  call.query.emplace_back("uploadId", input.upload_id);
  call.body = input.body;
  if (auto added = add_checksum(call, input.checksum_algorithm); !added) return fail(added.error().to_error());
  auto reply = impl_->execute(call);
  if (!reply) return fail(reply.error().to_error());
  return UploadPartOutput{reply->headers.get("etag"), reply->headers.get("x-amz-checksum-sha256")};
}

std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    out += "<Part>";
    if (p.checksum_sha256) out += "<ChecksumSHA256>" + xml::escape(*p.checksum_sha256) + "</ChecksumSHA256>";
    if (p.e_tag) out += "<ETag>" + xml::escape(*p.e_tag) + "</ETag>";
    out += fmt::format("<PartNumber>{}</PartNumber>", p.part_number);
    out += "</Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

Result<CompleteMultipartUploadOutput> Client::complete_multipart_upload(const CompleteMultipartUploadInput& input) const {
  Call call = object_call("CompleteMultipartUpload", http::Method::Post, input.bucket, input.key);
  call.query.emplace_back("uploadId", input.upload_id);
  call.body = RequestBody::from_bytes(complete_multipart_upload_body(input.parts));
  call.errors_in_200 = true;
  auto reply = impl_->execute(call);
  if (!reply) return fail(reply.error().to_error());
  auto doc = xml_reply(call.operation, *reply);
  if (!doc) return fail(doc.error().to_error());
  return CompleteMultipartUploadOutput{doc->child_text("Location"), doc->child_text("ETag"),
                                       doc->child_text("ChecksumSHA256"), doc->child_text("ChecksumType"),
                                       reply->headers.get("x-amz-version-id")};
}

}  // namespace zelto::s3
