#pragma once
// Request bodies (a buffer, a whole file, a byte range of a file) and reply bodies (a stream
// read chunk by chunk as it arrives).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http.hpp"
#include "storage/local.hpp"

namespace zelto::s3 {

// A request body. A file body is read through the local storage while the request is sent (and
// again for each retry), never held whole in memory; the storage must outlive the body's sends.
class RequestBody {
 public:
  RequestBody() = default;
  static RequestBody from_bytes(std::string bytes);
  // The whole file; its length is measured now. Failure: ByteStreamError.
  static Result<RequestBody> from_path(storage::LocalStorage& storage, const std::filesystem::path& path);
  // `length` bytes from `offset`. Measures the file now. Failures, all ByteStreamError: the file
  // cannot be opened or measured; the offset lies beyond the file's end; fewer than `length`
  // bytes remain after the offset.
  static Result<RequestBody> from_path_range(storage::LocalStorage& storage, const std::filesystem::path& path,
                                             std::uint64_t offset, std::uint64_t length);

  std::uint64_t size() const { return body_.size(); }
  const http::Body& http_body() const { return body_; }
  // SHA-256 of the bytes, reading a file body once. A file that changed so that it can no
  // longer supply them fails with ByteStreamError.
  Result<std::array<std::uint8_t, 32>> sha256() const;

 private:
  explicit RequestBody(http::Body body) : body_(std::move(body)) {}
  http::Body body_;
};

// The body of a reply, handed out in chunks as they arrive. Dropping it early abandons the rest.
// A transfer that breaks off (or ends short of its length) fails with Io.
class ByteStream {
 public:
  explicit ByteStream(http::ResponseStream stream) : stream_(std::move(stream)) {}
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&&) noexcept = default;

  // The next chunk; an empty view at the end. Valid until the next call.
  Result<std::string_view> next_chunk();
  // The rest, in memory.
  Result<std::string> collect();
  std::optional<std::uint64_t> content_length() const { return stream_.content_length(); }
  std::uint64_t bytes_read() const { return stream_.bytes_read(); }

 private:
  http::ResponseStream stream_;
};

}  // namespace zelto::s3
