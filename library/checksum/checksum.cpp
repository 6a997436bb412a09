#include "checksum/checksum.hpp"

#include <memory>
#include <vector>

#include "checksum/sha256.hpp"

namespace zelto::checksum {
namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Feeds at most `limit` bytes of the reader into `sha`, stopping early at the end of the stream.
Result<void> feed(Reader& reader, Sha256& sha, std::span<std::uint8_t> buffer, std::uint64_t limit) {
  while (limit > 0) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit));
    std::size_t got = ZELTO_TRY(reader.read(buffer.first(want)));
    if (got == 0) return {};
    ZELTO_TRY_VOID(sha.update(buffer.first(got)));
    limit -= got;
  }
  return {};
}

std::vector<std::uint8_t> read_buffer() { return std::vector<std::uint8_t>(kReadBlockSize); }

}  // namespace

PartSize chunked_part_size(std::uint64_t length) {
  std::uint64_t size = kMinPartSize;
  std::uint64_t count = ceil_div(length, size);
  while (count > kMaxPartCount) {
    size *= 2;
    count = ceil_div(length, size);
  }
  return {size, count};
}

Result<Multihash> hash_sha256(Reader& reader) {
  auto buffer = read_buffer();
  auto sha = ZELTO_TRY(Sha256::create());
  ZELTO_TRY_VOID(feed(reader, sha, buffer, UINT64_MAX));
  auto digest = ZELTO_TRY(sha.finish());
  return *Multihash::wrap(kSha256Code, digest);
}

Result<Multihash> hash_sha256_chunked(Reader& reader, std::uint64_t length) {
  const PartSize parts = chunked_part_size(length);
  auto buffer = read_buffer();
  auto outer = ZELTO_TRY(Sha256::create());
  auto part = ZELTO_TRY(Sha256::create());
  for (std::uint64_t i = 0; i < parts.count; ++i) {
    // Every part asks the stream again, even after it ended once: the stream alone says
    // where its end is.
    ZELTO_TRY_VOID(feed(reader, part, buffer, parts.size));
    auto part_digest = ZELTO_TRY(part.finish());
    ZELTO_TRY_VOID(outer.update(part_digest));
  }
  auto digest = ZELTO_TRY(outer.finish());
  return *Multihash::wrap(kSha256ChunkedCode, digest);
}

Result<Multihash> hash_file_sha256(storage::LocalStorage& storage, const std::filesystem::path& path) {
  auto file = ZELTO_TRY(storage.open_file(path));
  FileReader reader(*file);
  return hash_sha256(reader);
}

Result<Multihash> hash_file_sha256_chunked(storage::LocalStorage& storage, const std::filesystem::path& path) {
  auto file = ZELTO_TRY(storage.open_file(path));
  const std::uint64_t length = ZELTO_TRY(file->size());
  FileReader reader(*file);
  return hash_sha256_chunked(reader, length);
}

}  // namespace zelto::checksum
