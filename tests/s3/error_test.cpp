// The S3 client's own account of a failure: which answers count as not found and which are worth
// another attempt, how it is worded as the library error, and what it redacts.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/debug.hpp"
#include "s3/error_internal.hpp"

namespace zelto::s3 {
namespace {

S3Error service(int status, std::string code, std::string message = {}) {
  ServiceError e;
  e.operation = "GetObject";
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  return S3Error::service(std::move(e));
}

// The cases show that a 400 with NoSuchKey still counts as not found, while 200 InternalError, 599
// Whatever and 400 Throttling are still retryable: either the code or a 5xx status is enough for a
// retry.
TEST(S3Error, NotFoundAndRetryableAnswers) {
  struct Case {
    int status;
    const char* code;
    bool not_found;
    bool retryable;
  } cases[] = {
      {404, "NoSuchKey", true, false},       {404, "NoSuchVersion", true, false},
      {404, "NoSuchBucket", true, false},    {404, "NotFound", true, false},
      {400, "NoSuchKey", true, false},       {403, "AccessDenied", false, false},
      {400, "InvalidRequest", false, false}, {503, "SlowDown", false, true},
      {500, "InternalError", false, true},   {200, "InternalError", false, true},
      {400, "RequestTimeout", false, true},  {429, "TooManyRequests", false, true},
      {599, "Whatever", false, true},        {400, "Throttling", false, true},
  };
  for (const Case& c : cases) {
    // Each case runs the same two checks, so the trace names the status and code of any case that
    // fails.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    const S3Error e = service(c.status, c.code);
    EXPECT_EQ(e.is_not_found(), c.not_found);
    EXPECT_EQ(e.is_retryable(), c.retryable);
  }
  // Outside service errors, the cases show that construction failures are not retried and dispatch
  // failures are. A response failure is retried only when it carries an underlying I/O error, such
  // as the connection reset here.
  EXPECT_FALSE(S3Error::construction("no clock is configured").is_retryable());
  EXPECT_TRUE(S3Error::dispatch("HeadObject", Error::text(ErrorKind::Http, "refused")).is_retryable());
  EXPECT_FALSE(S3Error::response("GetObject", "the reply is not XML: x").is_retryable());
  const Error broken = Error::io_errno(ECONNRESET);
  EXPECT_TRUE(S3Error::response("GetObject", "the reply body could not be read", &broken).is_retryable());
  EXPECT_FALSE(S3Error::dispatch("HeadObject", Error::text(ErrorKind::Http, "refused")).is_not_found());
}

TEST(S3Error, TheLibraryErrorIsS3RawWithTheContextTextAndKeepsTheShortForm) {
  // The context text is "service error: code: message", followed by the debug form in parentheses.
  // The library message puts "S3 error: " in front of it, and debug() quotes it.
  const Error e = service(404, "NoSuchKey", "The key does not exist").to_error();
  const std::string context =
      "service error: NoSuchKey: The key does not exist (ServiceError { operation: \"GetObject\", status: 404, code: "
      "\"NoSuchKey\", message: \"The key does not exist\", request_id: None, endpoint: None, region: None })";
  EXPECT_EQ(e.kind(), ErrorKind::S3Raw);
  EXPECT_EQ(e.message(), "S3 error: " + context);
  EXPECT_EQ(e.debug(), "S3Raw(" + debug_quote(context) + ")");
  // Nothing is chained as a source; the short text and the debug form are kept in detail()
  // instead.
  EXPECT_EQ(e.source(), nullptr);
  ASSERT_NE(e.detail(), nullptr);
  EXPECT_EQ(e.detail()->message, "service error");
  EXPECT_EQ(e.detail()->debug,
            "ServiceError { operation: \"GetObject\", status: 404, code: \"NoSuchKey\", message: \"The key does not "
            "exist\", request_id: None, endpoint: None, region: None }");

  // A construction failure wraps its reason as the source field of its debug form.
  const Error built = S3Error::construction("no retry jitter is configured").to_error();
  EXPECT_EQ(built.payload_text(),
            "failed to construct request: no retry jitter is configured (ConstructionFailure { source: \"no retry jitter "
            "is configured\" })");
  EXPECT_EQ(built.detail()->message, "failed to construct request");
}

TEST(S3Error, RedactionReachesEveryText) {
  S3Error e = service(403, "SignatureDoesNotMatch", "expected secret-key-text");
  // Redaction replaces the text with "** redacted **" in both the context text and the debug form.
  e.redact("secret-key-text");
  const Error out = e.to_error();
  EXPECT_EQ(out.payload_text().find("secret-key-text"), std::string::npos);
  EXPECT_NE(out.payload_text().find("expected ** redacted **"), std::string::npos) << out.payload_text();
  EXPECT_EQ(out.detail()->debug.find("secret-key-text"), std::string::npos);

  // For a dispatch failure, redaction also reaches the text of the wrapped transport error.
  S3Error failed = S3Error::dispatch("PutObject", Error::text(ErrorKind::Http, "token abc echoed"));
  failed.redact("abc");
  EXPECT_EQ(failed.to_error().payload_text().find("abc"), std::string::npos) << failed.to_error().payload_text();
}

}  // namespace
}  // namespace zelto::s3
