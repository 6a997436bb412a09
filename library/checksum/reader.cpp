/*
 * FileReader owns a POSIX descriptor opened read-only. It retries open and read when a signal
 * interrupts them. The descriptor is closed on destruction or when another reader is move-assigned
 * over it; -1 marks a reader that owns none.
 */
#include "checksum/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::checksum {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::io_errno(errno));
  // Hashing reads each byte once, front to back.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileReader(fd);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // 0 is the end of the file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error::io_errno(errno));
  }
}

Result<std::uint64_t> FileReader::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(Error::io_errno(errno));
  // The whole file's size from fstat, regardless of the current read position.
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zelto::checksum
