#pragma once
// The S3 client's own account of a failed request, kept inside the client: what it retries on,
// what it redacts, and from which it words the library error its operations return (a short
// text, a chain of cause texts and a debug form: "text: cause: cause (debug)"). It never carries
// a secret key, session token, signature or Authorization header.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelto::s3 {

// What S3 answered, from the status and the <Error> body.
struct ServiceError {
  std::string operation;  // "GetObject", ...
  int status = 0;
  std::string code;       // "NoSuchKey"; for a bodiless HEAD reply: "NotFound", "Forbidden", ...
  std::string message;
  std::optional<std::string> request_id;
  std::optional<std::string> endpoint;  // redirects name the right endpoint
  std::optional<std::string> region;    // AuthorizationHeaderMalformed names the right region
};

class S3Error {
 public:
  enum class Kind {
    Construction,  // the request could not be made (credentials, region, body checksum)
    Dispatch,      // sending failed before a reply arrived (connect, TLS, timeout, dropped connection)
    Response,      // a reply arrived but could not be read or understood
    Service,       // S3 refused the request
  };

  static S3Error construction(std::string cause);
  static S3Error dispatch(std::string operation, const Error& transport_error);
  // A reply that could not be read (a transport failure: worth retrying) or understood (not).
  static S3Error response(std::string operation, std::string cause, const Error* transport_error = nullptr);
  static S3Error service(ServiceError error);

  Kind kind() const { return kind_; }
  // "failed to construct request", "dispatch failure", "response error", "service error".
  std::string text() const;
  const std::vector<std::string>& causes() const { return causes_; }
  std::string debug() const;
  // text, then ": " and each cause, then " (" debug ")".
  std::string context_text() const;

  const ServiceError* service_error() const { return service_ ? &*service_ : nullptr; }
  // S3's not-found answer: 404 (NoSuchKey, NoSuchVersion, NotFound, NoSuchBucket).
  bool is_not_found() const;
  // Worth another attempt: dispatch failures, unreadable replies, 5xx, throttling, timeouts.
  bool is_retryable() const;

  // The library error of the client's operations: S3Raw with the full context text, keeping the
  // short text and the debug form as its detail, and the transport error's summary.
  Error to_error() const;

  // Replaces every occurrence of `secret` in the texts (a server may echo what it was sent).
  void redact(std::string_view secret);

 private:
  Kind kind_ = Kind::Construction;
  std::vector<std::string> causes_;
  std::string debug_source_;
  std::optional<ServiceError> service_;
  bool transient_ = false;
  // The transport's plain-words account of the failure, passed on to the library error.
  std::optional<std::string> summary_;
};

template <class T>
using Outcome = std::expected<T, S3Error>;

}  // namespace zelto::s3
