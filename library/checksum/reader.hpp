#pragma once
// The narrow byte source that the hash functions read from: a file, or whatever a test puts
// in its place to inject a failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.hpp"

namespace zelto::checksum {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most buffer.size() bytes into buffer; 0 means the end of the stream.
  // A failure is the library error (Io for the operating system's read errors).
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// A file opened for reading, closed when the reader goes. Reads are plain read(2) calls,
// retried on EINTR; any other failure is Io with the operating system's error unchanged.
class FileReader final : public Reader {
 public:
  static Result<FileReader> open(const std::filesystem::path& path);
  // Takes ownership of an open file descriptor.
  explicit FileReader(int fd) : fd_(fd) {}
  FileReader(FileReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override;

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  // The file's current length.
  Result<std::uint64_t> size() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zelto::checksum
