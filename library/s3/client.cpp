#include "s3/client.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <random>
#include <thread>

#include "xml/xml.hpp"
#include "sigv4/sigv4.hpp"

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

}  // namespace

struct Client::Impl {
  Config config;

  std::chrono::milliseconds backoff(int attempt) const {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    double cap = static_cast<double>(config.retry.initial_backoff.count()) * static_cast<double>(1ULL << std::min(attempt - 1, 30));
    cap = std::min(cap, static_cast<double>(config.retry.max_backoff.count()));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return std::chrono::milliseconds(static_cast<long long>(cap * unit(rng)));
  }

  void wait(std::chrono::milliseconds d) const {
    if (config.sleep) {
      config.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  }

  UtcTime now() const {
    return config.clock ? config.clock->now() : SystemClock::instance().now();
  }

  Outcome<Reply> execute(const Call& call) const;
};

Outcome<Reply> Client::Impl::execute(const Call& call) const {
  if (!config.endpoint && !is_plain_region(config.region)) {
    return std::unexpected(S3Error::construction(
        fmt::format("the region {} is not a plain AWS region name", debug_quote(config.region))));
  }
  if (!config.credentials_provider) {
    return std::unexpected(S3Error::construction("no credentials provider is configured"));
  }
  std::string payload_hash;
  if (call.payload_hash) {
    payload_hash = *call.payload_hash;
  } else if (call.body.size() == 0) {
    payload_hash = std::string(sigv4::kEmptyPayloadHash);
  } else {
    auto digest = call.body.sha256();
    if (!digest) return std::unexpected(S3Error::construction(digest.error().message()));
    payload_hash = sigv4::hex(*digest);
  }

  std::string url = object_url(config.endpoint, config.region, call.bucket, call.key);
  if (!call.query.empty()) url += "?" + sigv4::encode_query(call.query);

  const int attempts = std::max(1, config.retry.max_attempts);
  for (int attempt = 1;; ++attempt) {
    auto credentials = config.credentials_provider->provide_credentials();
    if (!credentials) {
      return std::unexpected(
          S3Error::construction(fmt::format("failed to load credentials: {}", credentials.error().message())));
    }
    const UtcTime signing_time = now();
    auto redacted = [&](S3Error e) {
      e.redact(credentials->secret_access_key);
      if (credentials->session_token) e.redact(*credentials->session_token);
      return e;
    };
    if (credentials->expires_within(signing_time)) {
      return std::unexpected(S3Error::construction(fmt::format(
          "the credentials of {} expired at {:%Y-%m-%dT%H:%M:%SZ}", credentials->provider_name,
          std::chrono::floor<std::chrono::seconds>(*credentials->expiry))));
    }

    http::Request request;
    request.method = call.method;
    request.url = url;
    request.headers = call.headers;
    request.headers.set("User-Agent", std::string(kUserAgent));
    request.body = call.body.http_body();
    request.follow_redirects = false;
    request.connect_timeout = config.connect_timeout;
    request.stall_timeout = config.stall_timeout;
    auto signed_request =
        sigv4::sign_request(request, payload_hash, *credentials, sigv4::Scope{config.region, "s3", signing_time});
    if (!signed_request) return std::unexpected(S3Error::construction(signed_request.error().message()));

    S3Error failure = S3Error::construction("");
    auto opened = config.http_client.open(request);
    if (!opened) {
      failure = S3Error::dispatch(std::string(call.operation), opened.error());
    } else {
      const int status = opened->status();
      if (status >= 200 && status <= 299) {
        if (call.stream_success) {
          Reply reply{status, opened->headers(), {}, std::move(*opened)};
          return reply;
        }
        auto body = opened->read_all(kMaxReplyBody);
        if (!body) {
          failure = S3Error::response(std::string(call.operation), "the reply body could not be read", &body.error());
        } else {
          bool error_body = false;
          if (call.errors_in_200) {
            // S3 may answer 200 and fail afterwards: the body then holds an <Error>.
            if (auto doc = xml::parse(*body); doc && doc->name == "Error") error_body = true;
          }
          if (!error_body) return Reply{status, opened->headers(), std::move(*body), std::nullopt};
          failure = S3Error::service(service_error_from(call.operation, status, opened->headers(), *body));
        }
      } else {
        std::string body;
        if (call.method != http::Method::Head) {
          if (auto read = opened->read_all(kMaxErrorBody)) body = std::move(*read);
        }
        failure = S3Error::service(service_error_from(call.operation, status, opened->headers(), body));
      }
    }
    failure = redacted(std::move(failure));
    if (!failure.is_retryable() || attempt >= attempts) return std::unexpected(std::move(failure));
    wait(backoff(attempt));
  }
}

Client::Client(Config config) {
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  impl_ = std::move(impl);
}

const Config& Client::config() const { return impl_->config; }

Outcome<GetObjectOutput> Client::get_object(const GetObjectInput& input) const {
  Call call;
  call.operation = "GetObject";
  call.bucket = input.bucket;
  call.key = input.key;
  if (input.version_id) call.query.emplace_back("versionId", *input.version_id);
  if (input.range) call.headers.append("Range", *input.range);
  call.stream_success = true;
  auto reply = impl_->execute(call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  GetObjectOutput out{ByteStream(std::move(*reply->stream)), reply->headers.get("x-amz-version-id"),
                      header_u64(reply->headers, "content-length"), reply->headers.get("etag"),
                      reply->headers.get("content-type")};
  return out;
}

Outcome<HeadObjectOutput> Client::head_object(const HeadObjectInput& input) const {
  Call call;
  call.operation = "HeadObject";
  call.method = http::Method::Head;
  call.bucket = input.bucket;
  call.key = input.key;
  if (input.version_id) call.query.emplace_back("versionId", *input.version_id);
  auto reply = impl_->execute(call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return HeadObjectOutput{reply->headers.get("x-amz-version-id"), header_u64(reply->headers, "content-length"),
                          reply->headers.get("etag"), reply->headers.get("content-type")};
}

Outcome<PutObjectOutput> Client::put_object(const PutObjectInput& input) const {
  Call call;
  call.operation = "PutObject";
  call.method = http::Method::Put;
  call.bucket = input.bucket;
  call.key = input.key;
  call.body = input.body;
  if (input.content_type) call.headers.append("Content-Type", *input.content_type);
  if (input.checksum_algorithm) {
    auto digest = input.body.sha256();
    if (!digest) return std::unexpected(S3Error::construction(digest.error().message()));
    call.headers.append("x-amz-checksum-sha256", sigv4::base64(*digest));
    call.headers.append("x-amz-sdk-checksum-algorithm", std::string(algorithm_name(*input.checksum_algorithm)));
    call.payload_hash = sigv4::hex(*digest);
  }
  auto reply = impl_->execute(call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return PutObjectOutput{reply->headers.get("etag"), reply->headers.get("x-amz-version-id"),
                         reply->headers.get("x-amz-checksum-sha256")};
}

Outcome<CreateMultipartUploadOutput> Client::create_multipart_upload(const CreateMultipartUploadInput& input) const {
  Call call;
  call.operation = "CreateMultipartUpload";
  call.method = http::Method::Post;
  call.bucket = input.bucket;
  call.key = input.key;
  call.query.emplace_back("uploads", "");
  if (input.checksum_algorithm)
    call.headers.append("x-amz-checksum-algorithm", std::string(algorithm_name(*input.checksum_algorithm)));
  auto reply = impl_->execute(call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto doc = xml::parse(reply->body);
  if (!doc) {
    return std::unexpected(S3Error::response("CreateMultipartUpload", "the reply is not XML: " + doc.error()));
  }
  return CreateMultipartUploadOutput{doc->child_text("UploadId")};
}

Outcome<UploadPartOutput> Client::upload_part(const UploadPartInput& input) const {
  Call call;
  call.operation = "UploadPart";
  call.method = http::Method::Put;
  call.bucket = input.bucket;
  call.key = input.key;
  call.query.emplace_back("partNumber", std::to_string(input.part_number));
  call.query.emplace_back("uploadId", input.upload_id);
  call.body = input.body;
  if (input.checksum_algorithm) {
    auto digest = input.body.sha256();
    if (!digest) return std::unexpected(S3Error::construction(digest.error().message()));
    call.headers.append("x-amz-checksum-sha256", sigv4::base64(*digest));
    call.headers.append("x-amz-sdk-checksum-algorithm", std::string(algorithm_name(*input.checksum_algorithm)));
    call.payload_hash = sigv4::hex(*digest);
  }
  auto reply = impl_->execute(call);
  if (!reply) return std::unexpected(std::move(reply.error()));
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

Outcome<CompleteMultipartUploadOutput> Client::complete_multipart_upload(const CompleteMultipartUploadInput& input) const {
  Call call;
  call.operation = "CompleteMultipartUpload";
  call.method = http::Method::Post;
  call.bucket = input.bucket;
  call.key = input.key;
  call.query.emplace_back("uploadId", input.upload_id);
  call.body = RequestBody::from_bytes(complete_multipart_upload_body(input.parts));
  call.errors_in_200 = true;
  auto reply = impl_->execute(call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto doc = xml::parse(reply->body);
  if (!doc) {
    return std::unexpected(S3Error::response("CompleteMultipartUpload", "the reply is not XML: " + doc.error()));
  }
  return CompleteMultipartUploadOutput{doc->child_text("Location"), doc->child_text("ETag"),
                                       doc->child_text("ChecksumSHA256"), doc->child_text("ChecksumType"),
                                       reply->headers.get("x-amz-version-id")};
}

}  // namespace zelto::s3
