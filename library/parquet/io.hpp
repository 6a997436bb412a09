#pragma once
// Where the writer puts bytes and where the reader takes them from: narrow interfaces, so a
// file (through the local storage), memory or a test double with injected faults can stand
// behind them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::parquet {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  // Pushes written bytes to their destination (for a file: to the operating system and disk).
  virtual Result<void> flush() = 0;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset` (the caller keeps within size()).
  virtual Result<std::string> read(std::uint64_t offset, std::size_t length) = 0;
};

class MemorySink final : public OutputSink {
 public:
  Result<void> write(std::string_view bytes) override {
    data_.append(bytes);
    return {};
  }
  Result<void> flush() override { return {}; }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

class MemorySource final : public InputSource {
 public:
  explicit MemorySource(std::string data) : data_(std::move(data)) {}
  std::uint64_t size() const override { return data_.size(); }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;

 private:
  std::string data_;
};

// A file opened for writing through the local storage; the sink owns it. Failures of the file
// reach the writer as `Parquet` "External: <the system's message>", as its own failures would.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::unique_ptr<storage::WritableFile> file) : file_(std::move(file)) {}
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;  // fsync
  Result<void> close();

 private:
  std::unique_ptr<storage::WritableFile> file_;
};

// A file opened for reading through the local storage; the source owns it. Its length is taken
// when it is opened. Read failures are `Parquet` "External: <the system's message>"; a file that
// has become shorter than its length fails with "the file ended early".
class FileSource final : public InputSource {
 public:
  FileSource(std::unique_ptr<storage::ReadableFile> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  // Opening and measuring failures are `Io` with the system's error.
  static Result<std::unique_ptr<FileSource>> open(storage::LocalStorage& storage, const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;

 private:
  std::unique_ptr<storage::ReadableFile> file_;
  std::uint64_t size_;
};

}  // namespace zelto::parquet
