#pragma once
// The narrow byte source that the hash functions read from: a file opened through the local
// storage, a reply body, or whatever a test puts in its place to inject a failure.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::checksum {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most buffer.size() bytes into buffer; 0 means the end of the stream.
  // A failure is the library error (Io for the operating system's read errors).
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// A reader over a file opened through the local storage, from its current position. The file
// is borrowed and must outlive the reader; its read failures arrive unchanged.
class FileReader final : public Reader {
 public:
  explicit FileReader(storage::ReadableFile& file) : file_(file) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return file_.read(buffer); }

 private:
  storage::ReadableFile& file_;
};

}  // namespace zelto::checksum
