/*
 * Parses and prints zelto+s3 package URIs, and derives the bucket keys and S3 addresses of
 * manifests, tag objects and package files. S3PackageUri::parse reads the text as a URL and
 * decodes its fragment as form pairs. It takes package, path and catalog out of those pairs one at
 * a time and refuses whatever is left. print_package_uri writes each value through
 * form_value_literal so that parse reads it back. ManifestUri is a package URI fixed to a hash;
 * the handle types and NamedPackageTag copy its bucket and namespace (and hash) and build keys
 * through object_in, which leaves the version empty.
 */
#include "uri/package.hpp"
#include "uri/host_parser.hpp"

#include <fmt/format.h>

#include <map>

#include "core/ascii.hpp"
#include "core/debug.hpp"
#include "uri/percent_encoding.hpp"

namespace zelto::uri {
namespace {

// The same text is compared against the parsed scheme and written at the front of every printed
// package URI.
constexpr char kScheme[] = "zelto+s3";

Error package_uri_error(std::string text) { return Error::text(ErrorKind::PackageURI, std::move(text)); }

// The first and last `n` code points of a UTF-8 text, and its length in code points.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); "é" as C3 A9 counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
// Gives the byte offset at which code point `index` starts, or s.size() when the text has no more
// than `index` code points.
std::size_t byte_offset_of_code_point(std::string_view s, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return s.size();
}

std::string shorten_hash(const std::string& hash) {
  const std::size_t n = code_points(hash);
  // Hashes of 12 code points or fewer come back unchanged; a 64-character hex hash becomes 6 + 3 +
  // 6 = 15 characters.
  if (n <= 12) return hash;
  const std::string_view s(hash);
  // Cutting at code-point offsets keeps multi-byte characters whole; for n = 64 the tail starts at
  // code point 58, which leaves the last six.
  return std::string(s.substr(0, byte_offset_of_code_point(s, 6))) + "..." +
         std::string(s.substr(byte_offset_of_code_point(s, n - 6)));
}

// An "@" inside a namespace cannot be expressed: the package value is split at its first "@" after
// decoding.
std::string print_package_uri(const S3PackageUri& uri, bool short_hash) {
  std::string out = std::string(kScheme) + "://" + uri.bucket + "#package=" +
                    form_value_literal(uri.namespace_.to_string());
  // Only the `latest` tag is left out; a Hash whose text is "latest" is still written after "@".
  if (!uri.revision.is_latest_tag()) {
    const std::string text =
        short_hash && uri.revision.is_hash() ? shorten_hash(uri.revision.text) : uri.revision.text;
    out += "@" + form_value_literal(text);
  }
  if (uri.path) out += "&path=" + form_value_literal(uri.path->string());
  if (uri.catalog) out += "&catalog=" + form_value_literal(uri.catalog->to_string());
  return out;
}

S3Uri object_in(const std::string& bucket, std::string key) { return S3Uri{bucket, std::move(key), std::nullopt}; }

}  // namespace

std::string parquet_manifest_key(std::string_view hash) {
  return ".zelto/packages/1220" + std::string(hash) + ".parquet";
}

std::string jsonl_manifest_key(std::string_view hash) { return ".zelto/packages/" + std::string(hash); }

std::string Revision::debug() const {
  return std::string(kind == Kind::Hash ? "Hash(" : "Tag(") + debug_quote(text) + ")";
}

Result<S3PackageUri> S3PackageUri::parse(std::string_view text) {
  const Url url = ZELTO_TRY(Url::parse(text));
  if (url.scheme() != kScheme) return fail(package_uri_error("expected zelto+s3, got " + std::string(url.scheme())));
  if (!url.fragment()) {
    return fail(package_uri_error("S3 package URI must contain a fragment: " + std::string(text)));
  }

  // Names are keyed in a map, so a repeated name keeps its last value, and leftover names are
  // listed in sorted order in the error.
  std::map<std::string, std::string> params;
  for (auto& [name, value] : form_urlencoded_parse(*url.fragment())) params[name] = value;
  // Each name is erased when it is taken, so after package, path and catalog are taken, anything
  // still in the map counts as unexpected.
  auto take = [&](const std::string& name) -> std::optional<std::string> {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    std::string value = std::move(it->second);
    params.erase(it);
    return value;
  };

  const auto package = take("package");
  if (!package) return fail(package_uri_error("missing package in fragment"));
  std::string namespace_text;
  // Without "@" the revision is the `latest` tag.
  Revision revision = Revision::latest();
  // Splits at the first "@": "a/b@x@y" gives namespace "a/b" and Hash("x@y"), and "a/b@" gives
  // Hash("").
  if (const auto at = package->find('@'); at != std::string::npos) {
    namespace_text = package->substr(0, at);
    revision = Revision::hash(package->substr(at + 1));
  } else {
    namespace_text = *package;
  }

  std::optional<std::filesystem::path> path;
  if (auto p = take("path")) path = std::filesystem::path(*p);

  std::optional<Host> catalog;
  // A bad catalog fails with its own error before the unexpected-parameter and host checks run.
  if (auto c = take("catalog")) catalog = ZELTO_TRY(host_from_text(*c));

  // Unknown parameters are reported before a missing host, and the namespace is checked only after
  // both.
  if (!params.empty()) {
    std::string listed;
    for (const auto& [name, value] : params) {
      if (!listed.empty()) listed += ", ";
      listed += debug_quote(name) + ": " + debug_quote(value);
    }
    return fail(package_uri_error("unexpected parameters in fragment: {" + listed + "}"));
  }

  if (!url.has_host()) return fail(package_uri_error("expected host in S3 package URI, got "));

  S3PackageUri uri;
  uri.catalog = std::move(catalog);
  // The bucket is the host as the URL parser serialized it, not the raw text of the input.
  uri.bucket = std::string(*url.host_str());
  // The namespace is validated last, so a bad namespace fails with the Namespace error kind.
  uri.namespace_ = ZELTO_TRY(Namespace::try_from_string(std::move(namespace_text)));
  uri.revision = std::move(revision);
  uri.path = std::move(path);
  return uri;
}

S3PackageUri S3PackageUri::from_manifest_uri(const ManifestUri& uri) {
  // The manifest's hash becomes a Hash revision, and the path is always empty.
  return S3PackageUri{uri.catalog, uri.bucket, uri.namespace_, Revision::hash(uri.hash), std::nullopt};
}

std::string S3PackageUri::to_string() const { return print_package_uri(*this, false); }

std::string S3PackageUri::display_short() const { return print_package_uri(*this, true); }

Result<Url> S3PackageUri::catalog_url(const Host& host) const {
  // Each piece is escaped so that, for example, a "?" in the bucket cannot start a query; a
  // `latest` tag contributes the text "latest".
  Url url = ZELTO_TRY(Url::parse("https://" + host.to_string() + "/b/" + literal_for_url_path_text(bucket) +
                                 "/packages/" + literal_for_url_path_text(namespace_.prefix) + "/" +
                                 literal_for_url_path_text(namespace_.name) + "/tree/" +
                                 literal_for_url_path_text(revision.text)));
  // The path is added after parsing through the path setter, escaped so that a "%" in it survives
  // as a literal character.
  if (path) url.set_path(url.path() + "/" + literal_for_path_setter(path->string()));
  return url;
}

std::string S3PackageUri::debug() const {
  return "S3PackageUri { catalog: " + debug_optional_host(catalog) + ", bucket: " + debug_quote(bucket) +
         ", namespace: " + namespace_.debug() + ", revision: " + revision.debug() +
         ", path: " + (path ? "Some(" + debug_quote(path->string()) + ")" : std::string("None")) + " }";
}

Result<ManifestUri> ManifestUri::try_from_package_uri(S3PackageUri uri) {
  // Any Tag, `latest` included, is refused.
  if (!uri.revision.is_hash()) return fail(package_uri_error("Hash is required for that conversion"));
  return ManifestUri{std::move(uri.catalog), std::move(uri.bucket), std::move(uri.namespace_),
                     std::move(uri.revision.text)};
}

std::string ManifestUri::display_short() const { return S3PackageUri::from_manifest_uri(*this).display_short(); }

S3Uri ManifestUri::parquet_s3_uri() const { return object_in(bucket, parquet_manifest_key(hash)); }

S3Uri ManifestUri::into_parquet_s3_uri() && {
  // Takes the bucket from an rvalue instead of copying it; the key is built in the same way as in
  // parquet_s3_uri.
  return S3Uri{std::move(bucket), parquet_manifest_key(hash), std::nullopt};
}

std::string ManifestUri::debug() const {
  return "ManifestUri { catalog: " + debug_optional_host(catalog) + ", bucket: " + debug_quote(bucket) +
         ", namespace: " + namespace_.debug() + ", hash: " + debug_quote(hash) + " }";
}

S3PackageHandle S3PackageHandle::from_manifest_uri(ManifestUri&& uri) {
  return S3PackageHandle{std::move(uri.bucket), std::move(uri.namespace_)};
}

S3PackageHandle S3PackageHandle::from_manifest_uri_ref(const ManifestUri& uri) {
  return S3PackageHandle{uri.bucket, uri.namespace_};
}

S3ManifestHandle S3ManifestHandle::from_manifest_uri(const ManifestUri& uri) {
  return S3ManifestHandle{uri.bucket, uri.namespace_, uri.hash};
}

S3Uri S3ManifestHandle::jsonl_s3_uri() const { return object_in(bucket, jsonl_manifest_key(hash)); }

S3Uri S3ManifestHandle::parquet_s3_uri() const { return object_in(bucket, parquet_manifest_key(hash)); }

std::string PackageTag::to_string() const {
  return kind == Kind::Latest ? std::string("latest") : fmt::format("{}", seconds);
}

NamedPackageTag NamedPackageTag::timestamp(ManifestUri uri, UtcTime time) {
  // floor rounds toward the past, so a time 0.5 s before the epoch gives -1 and not 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  return NamedPackageTag{PackageTag::timestamp(static_cast<std::int64_t>(seconds)), std::move(uri.bucket),
                         std::move(uri.namespace_)};
}

NamedPackageTag NamedPackageTag::latest(const S3PackageHandle& package) {
  return NamedPackageTag{PackageTag::latest(), package.bucket, package.namespace_};
}

S3Uri NamedPackageTag::s3_uri() const {
  // Namespace "a/b" with the latest tag gives the key ".zelto/named_packages/a/b/latest".
  return object_in(bucket, ".zelto/named_packages/" + namespace_.to_string() + "/" + tag.to_string());
}

S3Uri S3ObjectHandle::s3_uri() const {
  // Namespace "a/b" and path "data/x.csv" give the key "a/b/data/x.csv", and the handle's version
  // is kept.
  return S3Uri{bucket, namespace_.to_string() + "/" + path.string(), version};
}

}  // namespace zelto::uri
