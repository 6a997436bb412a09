/*
 * Writes tag objects, reads the "latest" tag back and uploads one package file, all through the S3
 * remote's object functions. upload_tag stores a revision's hash text under the tag's key.
 * resolve_latest streams the tag's body with a bounded read, checks it is UTF-8 and wraps it,
 * untrimmed, into a revision address. upload_to_s3 turns the row's file URL into a local path and
 * checks the logical path and both namespace parts before any request. It then uploads to
 * <prefix>/<name>/<logical path> and returns the row with its new place and hash.
 */
#include "remote/manifest_objects.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "paths/paths.hpp"
#include "uri/file_url.hpp"
#include "uri/url.hpp"

namespace zelto::remote {

// The key comes from the tag alone; the body is a copy of the revision's hash text, sent to the
// revision's catalog host.
Result<void> upload_tag(const remote::S3Remote& remote, const uri::ManifestUri& revision, uri::NamedPackageTag tag) {
  const uri::S3Uri key = tag.s3_uri();
  return remote::put_object(remote, revision.catalog, key, std::string(revision.hash));
}

Result<uri::ManifestUri> resolve_latest(const remote::S3Remote& remote, const std::optional<Host>& host,
                                        const uri::S3PackageHandle& package) {
  const uri::S3Uri key = uri::NamedPackageTag::latest(package).s3_uri();
  auto [stream, pinned] = ZELTO_TRY(remote::get_object_stream(remote, host, key));
  remote::BodyReader reader(std::move(stream));
  // Any client may write the tag: one byte more than the bound is read, never the whole body.
  std::string text(kMaxTagBytes + 1, '\0');
  std::size_t got = 0;
  // The loop stops when the buffer is full or a read returns 0 at the body's end. A 64-byte body
  // gives got = 64 after one pass and 0 on the next; a 2000-byte body stops at got = 1025.
  while (got < text.size()) {
    const std::size_t n = ZELTO_TRY(reader.read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()) + got, text.size() - got)));
    if (n == 0) break;
    got += n;
  }
  // Only a body of at least 1025 bytes gets here, and its remaining bytes are never requested.
  if (got > kMaxTagBytes) {
    return fail(Error::text(ErrorKind::ManifestPath, fmt::format("the tag {} holds more than {} bytes, which is no "
                                                                 "manifest hash",
                                                                 key.to_string(), kMaxTagBytes)));
  }
  // The buffer was sized for the bound plus one; it is cut back to the bytes actually read before
  // any check of its content.
  text.resize(got);
  // The text becomes the revision's hash, so it must be valid UTF-8; no other check of its form is
  // made here.
  if (auto bad = uri::utf8_check(text)) return fail(uri::utf8_error(*bad));
  return uri::ManifestUri{host, package.bucket, package.namespace_, std::move(text)};
}

bool is_safe_logical_key(std::string_view path) {
  // No empty component either ("a//b", "a/"): the key would not be the logical path's.
  return paths::is_plain_relative(path);
}

Result<zelto::manifest::Row> upload_to_s3(uri::S3PackageHandle package, zelto::manifest::Row row,
                                          const remote::S3Remote& remote, const std::optional<Host>& host) {
  // A place that is no URL fails here with the parser's error, before the scheme check.
  uri::Url place = ZELTO_TRY(uri::Url::parse(row.place));
  if (place.scheme() != "file") return fail(Error::file_uri(place.to_string()));
  std::filesystem::path local = ZELTO_TRY(uri::file_url_to_path(place));

  // The key is <prefix>/<name>/<logical path>: neither part may lead out of the package's prefix.
  if (!is_safe_logical_key(row.name.text())) {
    return fail(Error::text(ErrorKind::ManifestPath,
                            fmt::format("the logical path {} would leave the package's prefix", row.name.debug())));
  }
  // Prefix and name are checked separately, so each may hold inner separators ("a/b") but none may
  // be empty, absolute or have an empty, "." or ".." component.
  if (!is_safe_logical_key(package.namespace_.prefix) || !is_safe_logical_key(package.namespace_.name)) {
    return fail(Error::text(ErrorKind::ManifestPath, fmt::format("the namespace {} would leave the package's prefix",
                                                                 debug_quote(package.namespace_.to_string()))));
  }

  // The destination names no version; the version the upload returns ends up in the row's new
  // place.
  uri::S3ObjectHandle destination{package.bucket, package.namespace_, std::filesystem::path(row.name.text()),
                                  std::nullopt};
  log::info(kManifestLogTarget, "Uploading to S3: {}", destination.to_string());
  const uri::S3Uri target = destination.s3_uri();
  // The row's size decides inside upload_file between one PutObject (size 0) and a multipart
  // upload.
  auto [uploaded, hash] = ZELTO_TRY(remote::upload_file(remote, host, local, target, row.size));
  // The local file URL is replaced by the S3 address carrying the uploaded object's version, and
  // the hash is the one derived from S3's checksum.
  row.place = uploaded.to_string();
  row.hash = std::move(hash);
  return row;
}

}  // namespace zelto::remote
