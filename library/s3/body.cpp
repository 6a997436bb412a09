#include "s3/body.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "checksum/sha256.hpp"
#include "core/debug.hpp"

namespace zelto::s3 {
namespace {

Error byte_stream_error(std::string message, std::string debug) {
  return Error::wrap(ErrorKind::ByteStreamError, Cause{std::move(message), std::move(debug), 0});
}

Error byte_stream_io(const std::filesystem::path& path, int err) {
  Error io = Error::io_errno(err);
  return byte_stream_error(fmt::format("IO error: {}", io.source()->message),
                           fmt::format("IoError {{ path: {}, source: {} }}", debug_quote(path.string()),
                                       io.source()->debug_text()));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::uint64_t> measure(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(byte_stream_io(path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(byte_stream_io(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(byte_stream_io(path, EISDIR));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

RequestBody RequestBody::from_bytes(std::string bytes) { return RequestBody(http::Body::bytes(std::move(bytes))); }

Result<RequestBody> RequestBody::from_path(const std::filesystem::path& path) {
  const std::uint64_t size = ZELTO_TRY(measure(path));
  return RequestBody(http::Body::file_range(path, 0, size));
}

Result<RequestBody> RequestBody::from_path_range(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::uint64_t length) {
  const std::uint64_t size = ZELTO_TRY(measure(path));
  if (offset > size) {
    return fail(byte_stream_error(
        fmt::format("offset {} lies beyond the end of the file ({} bytes)", offset, size),
        fmt::format("OffsetLargerThanFileSize {{ offset: {}, file_size: {} }}", offset, size)));
  }
  if (length > size - offset) {
    return fail(byte_stream_error(
        fmt::format("exact length {} is larger than the {} bytes that remain after offset {}", length, size - offset,
                    offset),
        fmt::format("LengthLargerThanFileSizeMinusReadOffset {{ length: {}, file_size: {}, offset: {} }}", length, size,
                    offset)));
  }
  return RequestBody(http::Body::file_range(path, offset, length));
}

Result<std::array<std::uint8_t, 32>> RequestBody::sha256() const {
  auto created = checksum::Sha256::create();
  if (!created) return fail(byte_stream_error("SHA-256 is not available", "Sha256Unavailable"));
  checksum::Sha256& sha = *created;
  if (body_.kind() == http::Body::Kind::FileRange) {
    Fd f{::open(body_.path().c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return fail(byte_stream_io(body_.path(), errno));
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t done = 0;
    while (done < body_.size()) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), body_.size() - done));
      ssize_t r = ::pread(f.fd, buf.data(), want, static_cast<off_t>(body_.offset() + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(byte_stream_io(body_.path(), errno));
      if (r == 0) {
        return fail(byte_stream_error(
            fmt::format("the file ended after {} of the {} bytes expected", done, body_.size()),
            fmt::format("UnexpectedEof {{ read: {}, expected: {} }}", done, body_.size())));
      }
      ZELTO_TRY_VOID(sha.update(std::span(buf.data(), static_cast<std::size_t>(r))));
      done += static_cast<std::uint64_t>(r);
    }
  } else {
    std::string_view data = body_.data();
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
    if (c.empty()) return out;
    out.append(c);
  }
}

}  // namespace zelto::s3
