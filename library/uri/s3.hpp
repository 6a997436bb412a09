#pragma once
// S3 object addresses: s3://<bucket>/<key>?versionId=<version>, and their catalog links.
#include <optional>
#include <string>
#include <string_view>

#include "core/host.hpp"
#include "core/result.hpp"
#include "uri/url.hpp"

namespace zelto::uri {

struct S3Uri {
  std::string bucket;
  std::string key;
  std::optional<std::string> version;

  // Failures: UrlParse, InvalidScheme ("Expected s3:// scheme in " I), S3Uri ("Missing bucket in " I,
  // "Path does not exist in " I, "Expected path starting with slash in " I, "Too many query parameters
  // in " I ". Only single versionId is allowed", "Unknown query parameter in " I ". Only single
  // versionId is allowed"), Utf8 (a key that is not UTF-8 once decoded).
  static Result<S3Uri> parse(std::string_view text);
  static Result<S3Uri> from_str(std::string_view text) { return parse(text); }

  // "s3://" bucket "/" key (path-encoded, "%" as "%25") ["?versionId=" version (form-encoded)].
  std::string to_string() const;
  // The same as a URL value. Failure: UrlParse, for a bucket that the URL refuses as its host even
  // with its forbidden characters escaped.
  Result<Url> to_url() const;

  // "https://" host "/b/" bucket "/tree/" key ["?version=" version]. Failure: UrlParse.
  Result<Url> catalog_url(const Host& host) const;

  // S3Uri { bucket: "b", key: "k", version: Some("v") }
  std::string debug() const;

  bool operator==(const S3Uri&) const = default;
};

}  // namespace zelto::uri
