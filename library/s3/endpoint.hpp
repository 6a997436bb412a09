#pragma once
// Where S3 requests go. By default Amazon S3's regional endpoints, virtual-hosted addressing
// when the bucket name is a plain DNS label, else path style. `AWS_ENDPOINT_URL_S3` (else
// `AWS_ENDPOINT_URL`) replaces the endpoint of every request, the bucket-region lookup
// included, and then path-style addressing is used; `AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=true`
// switches both variables off.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "aws/environment.hpp"

namespace zelto::s3 {

inline constexpr std::string_view kGlobalEndpointHost = "s3.amazonaws.com";

struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port]
  std::string base_path;  // "" or "/prefix" (no trailing "/")
  std::string url() const { return scheme + "://" + authority + base_path; }
  bool operator==(const Endpoint&) const = default;
};

// Parses an endpoint URL: http or https, a host, an optional port and path; no query, fragment
// or user information. Failure: UrlParse naming the variable.
Result<Endpoint> parse_endpoint(std::string_view url, std::string_view variable);
// The configured override, if any.
Result<std::optional<Endpoint>> endpoint_from_environment(const aws::Environment& env);

// A region name as AWS writes them ("us-east-1", "us-gov-west-1"): lowercase letters and digits
// in groups joined by single hyphens, at most 63 characters. Only such a text may become part
// of a host name.
bool is_plain_region(std::string_view region);
// A bucket name that may be the first label of a host name: 3 to 63 lowercase letters, digits
// and hyphens, starting and ending with a letter or digit.
bool is_virtual_hostable(std::string_view bucket);

// The URL of an object (or of the bucket, with an empty key and `bucket_only`), its path encoded
// once with the key's "/" kept. The region must be plain (see above) unless `endpoint` is set.
std::string object_url(const std::optional<Endpoint>& endpoint, std::string_view region, std::string_view bucket,
                       std::string_view key, bool bucket_only = false);
// The bucket's URL on the global endpoint ("https://s3.amazonaws.com/<bucket>"), or on the
// override. The bucket name is appended as it is.
std::string global_bucket_url(const std::optional<Endpoint>& endpoint, std::string_view bucket);

}  // namespace zelto::s3
