#include "aws/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::aws {

Result<std::optional<std::string>> DiskFiles::read(const std::filesystem::path& path) const {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(Error::io_errno(errno));
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail(Error::io_errno(err));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

}  // namespace zelto::aws
