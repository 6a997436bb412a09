#include "parquet/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "parquet/types.hpp"

namespace zelto::parquet {

Result<std::string> MemorySource::read(std::uint64_t offset, std::size_t length) {
  if (offset > data_.size() || data_.size() - offset < length) return fail(parquet_error("read beyond the end of the file"));
  return data_.substr(static_cast<std::size_t>(offset), length);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<FileSink>> FileSink::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::io_errno(errno));
  return std::make_unique<FileSink>(fd);
}

Result<void> FileSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(parquet_error(std::string("cannot write the file: ") + std::strerror(errno)));
    }
    if (n == 0) return fail(parquet_error("cannot write the file: write zero"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> FileSink::flush() {
  if (::fsync(fd_) != 0) return fail(parquet_error(std::string("cannot flush the file: ") + std::strerror(errno)));
  return {};
}

Result<void> FileSink::close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return fail(parquet_error(std::string("cannot close the file: ") + std::strerror(errno)));
  return {};
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::io_errno(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(Error::io_errno(EISDIR));
  }
  return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<std::uint64_t>(st.st_size)));
}

Result<std::string> FileSource::read(std::uint64_t offset, std::size_t length) {
  if (offset > size_ || size_ - offset < length) return fail(parquet_error("read beyond the end of the file"));
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    auto n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(parquet_error(std::string("cannot read the file: ") + std::strerror(errno)));
    }
    if (n == 0) return fail(parquet_error("the file ended early"));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace zelto::parquet
