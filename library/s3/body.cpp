/*
 * Builds S3 request bodies from a buffer or from a measured range of a local file, hashes them,
 * and adapts reply streams. from_path and from_path_range first call measure, which opens the file
 * through the storage, checks that it is a regular file and takes its length from the open handle.
 * The range is then checked against that length before the http::Body range is made. sha256
 * re-reads a file range in bounded pieces, and ByteStream passes chunks through while turning
 * transport failures into Io. Storage failures on a body's file become ByteStreamError errors that
 * name the file.
 */
#include "s3/body.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "checksum/sha256.hpp"
#include "core/debug.hpp"

namespace zelto::s3 {
namespace {

Error byte_stream_error(std::string message, std::string debug) {
  return Error::wrap(ErrorKind::ByteStreamError, Cause{std::move(message), std::move(debug), 0});
}

// The storage's `Io` failure of the body's file, as a stream error naming the file.
Error byte_stream_io(const std::filesystem::path& path, const Error& io) {
  // The Io error's underlying cause is used when there is one, so the message shows its text and
  // not the wrapper's; the debug form nests that cause under the quoted path.
  const Cause* cause = io.source();
  const std::string message = cause ? cause->message : io.message();
  const std::string debug = cause ? cause->debug_text() : io.debug();
  return byte_stream_error(fmt::format("IO error: {}", message),
                           fmt::format("IoError {{ path: {}, source: {} }}", debug_quote(path.string()), debug));
}

// The length of the opened file; a path that names anything but a regular file
// is refused as a folder would be.
Result<std::uint64_t> measure(storage::LocalStorage& storage, const std::filesystem::path& path) {
  // The file is opened before its metadata is read, so a missing or unreadable file fails at open;
  // the length comes from the open handle, not from the metadata.
  auto file = storage.open_file(path);
  if (!file) return fail(byte_stream_io(path, file.error()));
  auto meta = storage.metadata(path);
  if (!meta) return fail(byte_stream_io(path, meta.error()));
  if (meta->type != std::filesystem::file_type::regular) return fail(byte_stream_io(path, Error::io_errno(EISDIR)));
  auto size = (*file)->size();
  if (!size) return fail(byte_stream_io(path, size.error()));
  return *size;
}

}  // namespace

RequestBody RequestBody::from_bytes(std::string bytes) { return RequestBody(http::Body::bytes(std::move(bytes))); }

Result<RequestBody> RequestBody::from_path(storage::LocalStorage& storage, const std::filesystem::path& path) {
  const std::uint64_t size = ZELTO_TRY(measure(storage, path));
  return RequestBody(http::Body::file_range(storage, path, 0, size));
}

Result<RequestBody> RequestBody::from_path_range(storage::LocalStorage& storage, const std::filesystem::path& path,
                                                 std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t size = ZELTO_TRY(measure(storage, path));
  // An offset equal to the size passes, and with length 0 it gives an empty range.
  if (offset > size) {
    return fail(byte_stream_error(
        fmt::format("offset {} lies beyond the end of the file ({} bytes)", offset, size),
        fmt::format("OffsetLargerThanFileSize {{ offset: {}, file_size: {} }}", offset, size)));
  }
  // This compares against size - offset, which cannot underflow after the check above, instead of
  // offset + length, which could overflow. For example, with size 10 and offset 4, length 6 passes
  // and length 7 fails because only 6 bytes remain.
  if (length > size - offset) {
    return fail(byte_stream_error(
        fmt::format("exact length {} is larger than the {} bytes that remain after offset {}", length, size - offset,
                    offset),
        fmt::format("LengthLargerThanFileSizeMinusReadOffset {{ length: {}, file_size: {}, offset: {} }}", length, size,
                    offset)));
  }
  return RequestBody(http::Body::file_range(storage, path, offset, length));
}

Result<std::array<std::uint8_t, 32>> RequestBody::sha256() const {
  auto created = checksum::Sha256::create();
  if (!created) return fail(byte_stream_error("SHA-256 is not available", "Sha256Unavailable"));
  checksum::Sha256& sha = *created;
  if (body_.kind() == http::Body::Kind::FileRange) {
    auto file = body_.storage().open_file(body_.path());
    if (!file) return fail(byte_stream_io(body_.path(), file.error()));
    // A 1 MiB buffer bounds memory whatever the range's size; each read is taken at body_.offset()
    // + done, so a short read only advances done.
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t done = 0;
    while (done < body_.size()) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), body_.size() - done));
      auto r = (*file)->read_at(body_.offset() + done, std::span<std::uint8_t>(buf.data(), want));
      if (!r) return fail(byte_stream_io(body_.path(), r.error()));
      // A zero-byte read before the range is covered means the file can no longer supply its
      // bytes. For example, a 3-byte range of a file now 2 bytes long fails with read 2, expected
      // 3.
      if (*r == 0) {
        return fail(byte_stream_error(
            fmt::format("the file ended after {} of the {} bytes expected", done, body_.size()),
            fmt::format("UnexpectedEof {{ read: {}, expected: {} }}", done, body_.size())));
      }
      ZELTO_TRY_VOID(sha.update(std::span(buf.data(), static_cast<std::size_t>(*r))));
      done += *r;
    }
  } else {
    std::string_view data = body_.data();
    // A buffer body is hashed in a single update.
    ZELTO_TRY_VOID(sha.update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
  }
  return sha.finish();
}

Result<std::string_view> ByteStream::next_chunk() {
  auto chunk = stream_.next_chunk();
  if (!chunk) {
    // Readers of a body see the transfer's failure as an I/O error.
    const Cause* c = chunk.error().source();
    return fail(Error::wrap(ErrorKind::Io, Cause{c ? c->message : chunk.error().message(),
                                                 fmt::format("Custom {{ kind: Other, error: {} }}", chunk.error().debug()),
                                                 0}));
  }
  return *chunk;
}

Result<std::string> ByteStream::collect() {
  std::string out;
  for (;;) {
    std::string_view c = ZELTO_TRY(next_chunk());
    // An empty chunk ends the stream; a failed chunk returns its Io error and drops whatever was
    // gathered.
    if (c.empty()) return out;
    out.append(c);
  }
}

}  // namespace zelto::s3
