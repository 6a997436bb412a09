#pragma once
// Where the writer puts bytes and where the reader takes them from: narrow interfaces, so a
// file, memory or a test double with injected faults can stand behind them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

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

// A file opened for writing by its descriptor; the sink owns and closes it.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  // Creates or truncates the file.
  static Result<std::unique_ptr<FileSink>> create(const std::filesystem::path& path);
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;  // fsync
  Result<void> close();

 private:
  int fd_;
};

class FileSource final : public InputSource {
 public:
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // Opening failures are `Io` with the system's error.
  static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

}  // namespace zelto::parquet
