/*
 * Builds the S3 client's failure records, words them as a short text, a cause chain and a debug
 * form, and classifies them for retry and not-found handling. Each factory fills the kind and the
 * first cause. Dispatch records, and response records made with a transport error, also keep the
 * transport's summary, which to_error passes on. Service records leave the debug source empty and
 * build their debug form from the stored ServiceError, which redact edits in place along with the
 * causes.
 */
#include "s3/error_internal.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/debug.hpp"

namespace zelto::s3 {
namespace {

std::string optional_debug(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", debug_quote(*v)) : std::string("None");
}

// Searching again after the inserted text keeps a replacement that contains "what" from matching
// again: "abcabc" with "abc" replaced by "X" gives "XX" after two replacements. An empty "what"
// would match at every position, hence the early return.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

S3Error S3Error::construction(std::string cause) {
  S3Error e;
  e.kind_ = Kind::Construction;
  e.debug_source_ = fmt::format("ConstructionFailure {{ source: {} }}", debug_quote(cause));
  e.causes_.push_back(std::move(cause));
  return e;
}

S3Error S3Error::dispatch(std::string operation, const Error& transport_error) {
  S3Error e;
  e.kind_ = Kind::Dispatch;
  e.causes_.push_back(transport_error.message());
  e.debug_source_ = fmt::format("DispatchFailure {{ operation: {}, source: {} }}", debug_quote(operation),
                                transport_error.debug());
  e.summary_ = transport_error.summary();
  return e;
}

S3Error S3Error::response(std::string operation, std::string cause, const Error* transport_error) {
  S3Error e;
  e.kind_ = Kind::Response;
  e.debug_source_ = fmt::format("ResponseError {{ operation: {}, source: {} }}", debug_quote(operation),
                                transport_error ? transport_error->debug() : debug_quote(cause));
  e.causes_.push_back(std::move(cause));
  e.transient_ = transport_error != nullptr;
  if (transport_error != nullptr) e.summary_ = transport_error->summary();
  return e;
}

S3Error S3Error::service(ServiceError error) {
  S3Error e;
  e.kind_ = Kind::Service;
  // The cause is the code alone when S3 sent no message, else "code: message", as in "NoSuchKey:
  // ...".
  e.causes_.push_back(error.message.empty() ? error.code : fmt::format("{}: {}", error.code, error.message));
  e.service_ = std::move(error);
  return e;
}

std::string S3Error::text() const {
  switch (kind_) {
    case Kind::Construction: return "failed to construct request";
    case Kind::Dispatch: return "dispatch failure";
    case Kind::Response: return "response error";
    case Kind::Service: return "service error";
  }
  // Reached only for a value outside the four kinds.
  return "service error";
}

std::string S3Error::debug() const {
  if (kind_ != Kind::Service) return debug_source_;
  const ServiceError& s = *service_;
  return fmt::format(
      "ServiceError {{ operation: {}, status: {}, code: {}, message: {}, request_id: {}, endpoint: {}, region: {} }}",
      debug_quote(s.operation), s.status, debug_quote(s.code), debug_quote(s.message), optional_debug(s.request_id),
      optional_debug(s.endpoint), optional_debug(s.region));
}

// A dispatch failure with cause "connection refused" reads "dispatch failure: connection refused
// (DispatchFailure { ... })".
std::string S3Error::context_text() const {
  std::string out = text();
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  out += " (";
  out += debug();
  out += ")";
  return out;
}

bool S3Error::is_not_found() const {
  if (kind_ != Kind::Service) return false;
  const ServiceError& s = *service_;
  // NoSuchBucket comes with status 404, so the status test covers it without naming the code.
  return s.status == 404 || s.code == "NoSuchKey" || s.code == "NotFound" || s.code == "NoSuchVersion";
}

bool S3Error::is_retryable() const {
  switch (kind_) {
    case Kind::Construction: return false;
    case Kind::Dispatch: return true;
    case Kind::Response: return transient_;
    case Kind::Service: break;
  }
  const ServiceError& s = *service_;
  static constexpr std::string_view kTransient[] = {
      "InternalError", "RequestTimeout", "RequestTimeoutException", "PriorRequestNotComplete",
      "SlowDown", "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
      "TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
      "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException", "RequestThrottled",
      "EC2ThrottledException", "ServiceUnavailable"};
  if (std::find(std::begin(kTransient), std::end(kTransient), s.code) != std::end(kTransient)) return true;
  // Codes are matched exactly and case-sensitively; a code outside the list still retries on a 429
  // or any 500 to 599 status.
  return s.status == 429 || (s.status >= 500 && s.status <= 599);
}

Error S3Error::to_error() const {
  Error error = Error::text_with_detail(ErrorKind::S3Raw, context_text(), Cause{text(), debug(), 0});
  // Only dispatch records, and response records made with a transport error, carry a summary.
  if (summary_) return std::move(error).with_summary(*summary_);
  return error;
}

// The operation, status, request id, endpoint and region are left as they are.
void S3Error::redact(std::string_view secret) {
  if (secret.empty()) return;
  constexpr std::string_view kMark = "** redacted **";
  for (auto& c : causes_) replace_all(c, secret, kMark);
  replace_all(debug_source_, secret, kMark);
  if (service_) {
    replace_all(service_->message, secret, kMark);
    replace_all(service_->code, secret, kMark);
  }
}

}  // namespace zelto::s3
