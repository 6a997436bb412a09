#include "uri/s3.hpp"

#include "core/debug.hpp"

namespace zelto::uri {
namespace {

Error s3_uri_error(std::string text) { return Error::text(ErrorKind::S3Uri, std::move(text)); }

}  // namespace

Result<S3Uri> S3Uri::parse(std::string_view text) {
  const Url url = ZELTO_TRY(Url::parse(text));
  const std::string input(text);
  if (url.scheme() != "s3") return fail(Error::text(ErrorKind::InvalidScheme, "Expected s3:// scheme in " + input));
  if (!url.has_host()) return fail(s3_uri_error("Missing bucket in " + input));
  S3Uri uri;
  uri.bucket = std::string(*url.host_str());

  const std::string path = url.path();
  if (path.empty() || path == "/") return fail(s3_uri_error("Path does not exist in " + input));
  if (path.front() != '/') return fail(s3_uri_error("Expected path starting with slash in " + input));
  uri.key = percent_decode(std::string_view(path).substr(1));
  if (auto bad = utf8_check(uri.key)) return fail(utf8_error(*bad));

  if (url.query()) {
    const FormPairs pairs = form_urlencoded_parse(*url.query());
    if (pairs.size() > 1) {
      return fail(s3_uri_error("Too many query parameters in " + input + ". Only single versionId is allowed"));
    }
    if (pairs.size() == 1) {
      if (pairs[0].first != "versionId") {
        return fail(s3_uri_error("Unknown query parameter in " + input + ". Only single versionId is allowed"));
      }
      uri.version = pairs[0].second;
    }
  }
  return uri;
}

Result<Url> S3Uri::to_url() const {
  Url url = ZELTO_TRY(Url::parse("s3://"));
  if (!url.set_host(bucket)) {
    // A bucket that is no URL host (never one parsed from a URI): its forbidden characters are
    // escaped so that the text stays one URL. Should even that be refused, the URL would have no
    // bucket at all and name another object: that is a failure, never a text.
    if (auto escaped = url.set_host(percent_encode(bucket, EncodeSet::Component)); !escaped) {
      return fail(url_parse_error(escaped.error()));
    }
  }
  // The path is "/" and the key, also for a key that begins with "/": the path setter would take
  // that "/" for the path's own, and the text would name another key ("/k" would read back "k",
  // a key of slashes alone no object at all).
  url.set_path(key.empty() ? std::string() : literal_for_path_setter("/" + key));
  if (version) url.append_query_pair("versionId", *version);
  return url;
}

std::string S3Uri::to_string() const {
  // The escaped bucket holds none of the characters an opaque host refuses (the component set
  // escapes every one of them, and "[" too), so to_url always gives a URL here; were it ever
  // refused, the empty text is no S3 URI that a reader would take for another object.
  auto url = to_url();
  return url ? url->href() : std::string();
}

Result<Url> S3Uri::catalog_url(const Host& host) const {
  Url url = ZELTO_TRY(Url::parse("https://" + host.to_string() + "/b/" + literal_for_url_path_text(bucket) + "/tree/" +
                                 literal_for_url_path_text(key)));
  if (version) url.append_query_pair("version", *version);
  return url;
}

std::string S3Uri::debug() const {
  return "S3Uri { bucket: " + debug_quote(bucket) + ", key: " + debug_quote(key) +
         ", version: " + (version ? "Some(" + debug_quote(*version) + ")" : std::string("None")) + " }";
}

}  // namespace zelto::uri
