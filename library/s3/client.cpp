#include "s3/client.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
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

// How one attempt's bytes move, measured on the monotonic clock in the attempt's own time: the
// time a caller takes between reads of a streamed body is its own, not the transfer's, and is
// left out. The transport reports progress on the thread that sends or reads, which for a
// streamed body may be another than the caller's.
//
// The floor is judged over a sliding window, as curl's low-speed limit is: once the attempt has
// run its stretch (its stall limit), the bytes of the last stretch must come to 1 KiB for every
// second of it but its longest pause. One that falls below has stalled as surely as one that
// moves nothing, and its progress callback ends it there.
// - A window rather than an account kept from the last moment the transfer kept up: such an
//   account carries a pause's debt until the transfer has paid it back, so a pause shorter than
//   the stall limit cut a slow but steady transfer after it; a window forgets the pause once it
//   has slid past.
// - The longest pause left out: a pause is the no-byte limit's to judge, and the floor judges the
//   pace around it. A plain average over the window would still cut a transfer that resumes at
//   2 KiB a second after a 10 s pause (10 KiB in its first 15 s); without the pause, one that is
//   back at 1 KiB a second or more after any pause shorter than the stall limit is never cut. A
//   trickle's gaps are many and short, so it is judged on nearly the whole stretch.
// - The stretch is the stall limit, so that a transfer that trickles from its start ends at the
//   very point at which a silent one ends, and a retry whose stall limit is cut short has its
//   floor judged over as much.
// Bytes that move within kBurst of the first of a burst count as one burst at its last moment:
// the window then holds at most a stretch's worth of bursts, a burst leaves it at most kBurst
// late, and the gaps inside a burst are not seen.
//
// What counts against the request's bound: every gap of a second or more without a byte (from
// the attempt's start to its first byte and from its last byte to its end among them), and for an
// attempt that ends behind the floor, the whole window in which it is behind, in place of the gaps
// in that window.
class ByteWatch {
 public:
  static constexpr std::int64_t kMovingGap = std::chrono::nanoseconds(std::chrono::seconds(1)).count();
  static constexpr std::int64_t kBurst = std::chrono::nanoseconds(std::chrono::milliseconds(100)).count();
  static constexpr std::int64_t kFloor = 1024;  // bytes a second

  // A stretch of zero: no floor (as a stall limit of zero is none).
  ByteWatch(std::shared_ptr<const MonotonicClock> clock, std::chrono::milliseconds stretch)
      : clock_(std::move(clock)), stretch_(std::chrono::nanoseconds(stretch).count()), origin_(clock_->now()) {
    bursts_.push_back(Burst{0, 0, 0});  // the attempt's start, from which its first gap runs
  }

  // Bytes moved: how much longer the attempt may go on before its bytes fall below the floor,
  // should no more come (none: the floor cannot cut it then).
  std::optional<std::chrono::milliseconds> moved(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::int64_t t = now();
    record(t, bytes);
    forget_before(t - stretch_);
    if (stretch_ <= 0) return std::nullopt;
    const auto fails = floor_fails_from(t);
    if (!fails) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(*fails - t));
  }
  // The caller has what was read so far; it reads again. The time between is its own.
  void handed_out() {
    std::lock_guard<std::mutex> guard(mutex_);
    handed_at_ = clock_->now();
  }
  void reading() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!handed_at_) return;
    away_ += (clock_->now() - *handed_at_).count();
    handed_at_.reset();
  }
  // The time up to now that counts against the request's bound.
  std::chrono::nanoseconds stalled() const {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::int64_t end = now();
    const Burst& newest = bursts_.back();
    const std::int64_t trailing = end - newest.last;
    const std::int64_t gaps = paused_ + (trailing >= kMovingGap ? trailing : 0);
    // The window of the floor, shorter than a stretch for an attempt that ended sooner.
    const std::int64_t window = std::min(stretch_, end);
    const std::int64_t from = end - window;
    if (stretch_ <= 0 || newest.last <= from) return std::chrono::nanoseconds(gaps);
    std::uint64_t bytes = 0;
    std::int64_t longest = trailing;
    std::int64_t gaps_inside = trailing >= kMovingGap ? trailing : 0;
    std::size_t k = bursts_.size() - 1;
    for (;; --k) {
      bytes += bursts_[k].bytes;
      if (k + 1 < bursts_.size()) {
        const std::int64_t gap = bursts_[k + 1].first - bursts_[k].last;
        longest = std::max(longest, gap);
        if (gap >= kMovingGap) gaps_inside += gap;
      }
      if (k == 0 || bursts_[k - 1].last <= from) break;
    }
    if (const auto prev = k > 0 ? std::optional<std::int64_t>(bursts_[k - 1].last) : before_) {
      const std::int64_t inside = std::max<std::int64_t>(bursts_[k].first - std::max(*prev, from), 0);
      longest = std::max(longest, inside);
      if (bursts_[k].first - *prev >= kMovingGap) gaps_inside += inside;
    }
    if (!below_floor(bytes, window, longest)) return std::chrono::nanoseconds(gaps);
    return std::chrono::nanoseconds(gaps - gaps_inside + window);
  }

 private:
  // Bytes that moved within kBurst of each other: from the first to the last moment.
  struct Burst {
    std::int64_t first;
    std::int64_t last;
    std::uint64_t bytes;
  };

  // The attempt's own time: nanoseconds since it started, the caller's time taken out.
  std::int64_t now() const {
    const SteadyTime at = clock_->now();
    const std::int64_t caller = handed_at_ ? (at - *handed_at_).count() : 0;
    return (at - origin_).count() - away_ - caller;
  }

  void record(std::int64_t t, std::uint64_t bytes) {
    Burst& newest = bursts_.back();
    if (t - newest.first < kBurst) {
      newest.last = std::max(newest.last, t);
      newest.bytes += bytes;
      return;
    }
    if (t - newest.last >= kMovingGap) paused_ += t - newest.last;
    bursts_.push_back(Burst{t, t, bytes});
  }

  // Drops the bursts that have left every window from `from` on; the newest stays.
  void forget_before(std::int64_t from) {
    while (bursts_.size() > 1 && bursts_.front().last <= from) {
      before_ = bursts_.front().last;
      bursts_.pop_front();
    }
  }

  // Whether `bytes` fall short of 1 KiB a second over `window` nanoseconds less its `longest` pause.
  static bool below_floor(std::uint64_t bytes, std::int64_t window, std::int64_t longest) {
    return longest < window - paid_for(bytes, window);
  }
  // The nanoseconds of the floor that `bytes` pay for (past `window` once they cover all of it).
  static std::int64_t paid_for(std::uint64_t bytes, std::int64_t window) {
    const std::uint64_t enough = static_cast<std::uint64_t>(window / 1'000'000'000 + 1) * kFloor;
    if (bytes >= enough) return window + 1'000'000'000;
    return static_cast<std::int64_t>(bytes) * 1'000'000'000 / kFloor;
  }

  // The first moment from `t` on at which, should no further byte move, the window falls below
  // the floor; none when it never does. The window's bursts leave it one by one: while the bursts
  // from the k-th on are in it (until the k-th leaves), its bytes stand still, the pauses between
  // those bursts stand still, the pause before the k-th shrinks as the window's start passes
  // through it, and the pause after the newest grows. The window is below the floor while every
  // one of those pauses is shorter than what the bytes leave unpaid of the stretch.
  std::optional<std::int64_t> floor_fails_from(std::int64_t t) const {
    const std::int64_t judged_from = std::max(t, stretch_);
    const std::int64_t newest_last = bursts_.back().last;
    std::optional<std::int64_t> fails;
    std::uint64_t bytes = 0;
    std::int64_t longest_between = 0;
    for (std::size_t k = bursts_.size(); k-- > 0;) {
      const Burst& burst = bursts_[k];
      if (k + 1 < bursts_.size()) longest_between = std::max(longest_between, bursts_[k + 1].first - burst.last);
      bytes += burst.bytes;
      const std::int64_t unpaid = stretch_ - paid_for(bytes, stretch_);
      if (unpaid <= 0) break;  // the older bursts only add bytes
      if (longest_between >= unpaid) break;  // so do the older bursts' pauses
      const std::optional<std::int64_t> prev = k > 0 ? std::optional<std::int64_t>(bursts_[k - 1].last) : before_;
      // From when the previous burst has left and the pause before this one is short enough, to
      // when this one leaves or the pause after the newest is long enough.
      std::int64_t begin = judged_from;
      if (prev) begin = std::max({begin, *prev + stretch_, burst.first + stretch_ - unpaid + 1});
      const std::int64_t end = std::min(burst.last + stretch_, newest_last + unpaid);
      if (begin < end) fails = begin;  // an older burst's span comes earlier
    }
    return fails;
  }

  std::shared_ptr<const MonotonicClock> clock_;  // a streamed body may outlive the client
  const std::int64_t stretch_;                   // nanoseconds
  const SteadyTime origin_;
  mutable std::mutex mutex_;
  std::deque<Burst> bursts_;                     // those that may still be in a window, oldest first
  std::optional<std::int64_t> before_;           // the last moment of the newest burst forgotten
  std::int64_t paused_ = 0;                      // the gaps of a second or more between bursts
  std::int64_t away_ = 0;                        // the caller's time, before `handed_at_`
  std::optional<SteadyTime> handed_at_;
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

Config::Config(http::Client http_client, std::shared_ptr<const Clock> clock,
               std::shared_ptr<const MonotonicClock> monotonic_clock, Jitter jitter)
    : http_client(std::move(http_client)),
      clock(std::move(clock)),
      monotonic_clock(std::move(monotonic_clock)),
      jitter(std::move(jitter)) {}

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
  if (!config.monotonic_clock) return std::unexpected(S3Error::construction("no monotonic clock is configured"));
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
    auto watch = std::make_shared<ByteWatch>(config.monotonic_clock, call.errors_in_200 ? std::chrono::milliseconds(0)
                                                                              : request.stall_timeout);
    request.on_progress = [watch](std::uint64_t bytes) { return watch->moved(bytes); };
    auto reply = attempt(call, request);
    if (reply) {
      if (reply->stream) {
        reply->stream = http::ResponseStream(std::make_unique<WatchedExchange>(std::move(*reply->stream), watch));
      }
      return reply;
    }
    idle += watch->stalled();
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
