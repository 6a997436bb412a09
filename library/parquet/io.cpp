/*
 * Provides the reader's input sources and the writer's output sinks over an in-memory string and
 * over local-storage files. Reads are checked against a size known up front. Storage failures are
 * turned into `Parquet` errors whose message starts with "External:".
 */
#include "parquet/io.hpp"

#include <memory>
#include <span>

#include "parquet/types.hpp"

namespace zelto::parquet {

Result<std::string> MemorySource::read(std::uint64_t offset, std::size_t length) {
  // Comparing size - offset instead of computing offset + length keeps a huge offset from
  // wrapping. The result is a copy of the range.
  if (offset > data_.size() || data_.size() - offset < length) return fail(parquet_error("read beyond the end of the file"));
  return data_.substr(static_cast<std::size_t>(offset), length);
}

namespace {

// A failure of the file, as the codec reports it.
Error external(const Error& e) {
  // Prefers the message of the error's cause when one exists, otherwise the error's own message.
  const Cause* cause = e.source();
  return parquet_error("External: " + (cause ? cause->message : e.message()));
}

}  // namespace

Result<void> FileSink::write(std::string_view bytes) {
  auto written = file_->write_all(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!written) return fail(external(written.error()));
  return {};
}

Result<void> FileSink::flush() {
  auto synced = file_->sync();
  if (!synced) return fail(external(synced.error()));
  return {};
}

Result<void> FileSink::close() {
  auto closed = file_->close();
  if (!closed) return fail(external(closed.error()));
  return {};
}

Result<std::unique_ptr<FileSource>> FileSource::open(storage::LocalStorage& storage, const std::filesystem::path& path) {
  auto file = ZELTO_TRY(storage.open_file(path));
  // The size is measured once, and every later read is checked against it.
  const std::uint64_t size = ZELTO_TRY(file->size());
  return std::make_unique<FileSource>(std::move(file), size);
}

Result<std::string> FileSource::read(std::uint64_t offset, std::size_t length) {
  if (offset > size_ || size_ - offset < length) return fail(parquet_error("read beyond the end of the file"));
  std::string out(length, '\0');
  auto got = storage::read_full_at(*file_, offset, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), length));
  if (!got) return fail(external(got.error()));
  // A read that succeeded but came up short means the file shrank after it was opened.
  if (*got < length) return fail(parquet_error("the file ended early"));
  return out;
}

}  // namespace zelto::parquet
