/*
 * Turns the endpoint environment variables into a parsed Endpoint and builds request URLs from it
 * or from Amazon S3's regional and global hosts. parse_endpoint checks and splits one URL, and
 * endpoint_from_environment picks which variable to parse. object_url uses path-style addressing
 * under an override, virtual-hosted addressing when is_virtual_hostable accepts the bucket, and
 * path style otherwise.
 */
#include "s3/endpoint.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/debug.hpp"
#include "sigv4/sigv4.hpp"

namespace zelto::s3 {
namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

Error endpoint_error(std::string_view variable, std::string_view url, std::string_view reason) {
  return Error::wrap(ErrorKind::UrlParse,
                     Cause{fmt::format("invalid endpoint URL in {}: {}", variable, reason),
                           fmt::format("InvalidEndpoint {{ variable: {}, url: {}, reason: {} }}", debug_quote(variable),
                                       debug_quote(url), debug_quote(reason)),
                           0});
}

}  // namespace

Result<Endpoint> parse_endpoint(std::string_view url, std::string_view variable) {
  Endpoint e;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return fail(endpoint_error(variable, url, "no scheme"));
  std::string scheme = ascii_lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fail(endpoint_error(variable, url, "the scheme must be http or https"));
  std::string_view rest = url.substr(sep + 3);
  if (rest.find_first_of("?#@ ") != std::string_view::npos)
    return fail(endpoint_error(variable, url, "a query, fragment, user information or blank is not allowed"));
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.empty()) return fail(endpoint_error(variable, url, "no host"));
  std::string path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  e.scheme = std::move(scheme);
  e.authority = std::string(authority);
  e.base_path = std::move(path);
  return e;
}

Result<std::optional<Endpoint>> endpoint_from_environment(const aws::Environment& env) {
  // Only a value equal to "true", in any case, turns the overrides off; "1" or "yes" leave them
  // on.
  if (auto ignore = env.get_nonempty("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) {
    if (ascii_iequals(*ignore, "true")) return std::optional<Endpoint>();
  }
  // The S3-specific variable wins, and a malformed first match fails the load instead of falling
  // back to the second.
  for (std::string_view name : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}) {
    if (auto v = env.get_nonempty(name)) {
      Endpoint e = ZELTO_TRY(parse_endpoint(*v, name));
      return std::optional<Endpoint>(std::move(e));
    }
  }
  return std::optional<Endpoint>();
}

bool is_plain_region(std::string_view region) {
  if (region.empty() || region.size() > 63) return false;
  // Starting as if after a hyphen rejects a leading hyphen, and the final check rejects a trailing
  // one: "us-east-1" passes, while "-us", "us-" and "us--east" fail.
  bool prev_hyphen = true;  // no leading hyphen
  for (char c : region) {
    if (c == '-') {
      if (prev_hyphen) return false;
      prev_hyphen = true;
    } else if (lower_alnum(c)) {
      prev_hyphen = false;
    } else {
      return false;
    }
  }
  return !prev_hyphen;
}

bool is_virtual_hostable(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (!lower_alnum(bucket.front()) || !lower_alnum(bucket.back())) return false;
  // A dot or an uppercase letter fails here, so "my.bucket" and "Logs" fall to path style.
  for (char c : bucket) {
    if (!lower_alnum(c) && c != '-') return false;
  }
  return true;
}

std::string object_url(const std::optional<Endpoint>& endpoint, std::string_view region, std::string_view bucket,
                       std::string_view key, bool bucket_only) {
  const std::string encoded_key = sigv4::uri_encode(key, false);
  if (endpoint) {
    std::string url = endpoint->url() + "/" + sigv4::uri_encode(bucket, true);
    if (!bucket_only) url += "/" + encoded_key;
    return url;
  }
  if (is_virtual_hostable(bucket)) {
    return fmt::format("https://{}.s3.{}.amazonaws.com/{}", bucket, region, bucket_only ? "" : encoded_key);
  }
  std::string url = fmt::format("https://s3.{}.amazonaws.com/{}", region, sigv4::uri_encode(bucket, true));
  if (!bucket_only) url += "/" + encoded_key;
  return url;
}

std::string global_bucket_url(const std::optional<Endpoint>& endpoint, std::string_view bucket) {
  if (endpoint) return endpoint->url() + "/" + std::string(bucket);
  return fmt::format("https://{}/{}", kGlobalEndpointHost, bucket);
}

}  // namespace zelto::s3
