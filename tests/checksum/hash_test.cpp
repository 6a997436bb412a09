// Plain and chunked SHA-256 of files and streams, checked against Python's hashlib.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "storage/local.hpp"

namespace fs = std::filesystem;
using namespace zelto;
using namespace zelto::checksum;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zelto-checksum-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Deterministic, non-repeating content so that every part's digest differs.
fs::path write_file(const fs::path& dir, std::uint64_t size) {
  fs::path p = dir / ("f" + std::to_string(size));
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(size);
  std::vector<char> block(MiB);
  for (std::uint64_t left = size; left > 0;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return p;
}

struct PeerDigests {
  std::string plain, chunked;
};

// The file's digests as Python's hashlib computes them.
PeerDigests python_digests(const fs::path& file, std::uint64_t length) {
  std::string cmd = "python3 '" ZELTO_SOURCE_DIR "/tests/support/sha256_parts.py' '" + file.string() + "' " +
                    std::to_string(length);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buf[256] = {};
  std::string out;
  while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
  EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << cmd;
  auto space = out.find(' ');
  EXPECT_NE(space, std::string::npos) << out;
  if (space == std::string::npos) return {};
  return {out.substr(0, space), out.substr(space + 1, 64)};
}

std::string hex(std::span<const std::uint8_t> bytes) { return hex_encode(bytes); }

}  // namespace

TEST(ChunkedPartSize, Table) {
  struct Case {
    std::uint64_t length, size, count;
  } cases[] = {
      {0, 8 * MiB, 0},
      {1, 8 * MiB, 1},
      {8 * MiB, 8 * MiB, 1},
      {8 * MiB + 1, 8 * MiB, 2},
      {83'886'080'000, 8 * MiB, 10'000},
      {83'886'080'001, 16 * MiB, 5'001},
      {167'772'160'000, 16 * MiB, 10'000},
      {167'772'160'001, 32 * MiB, 5'001},
      {UINT64_MAX, 2'251'799'813'685'248, 8'192},  // 2 PiB parts; the doubling never overflows
  };
  for (const auto& c : cases) {
    PartSize got = chunked_part_size(c.length);
    EXPECT_EQ(got.size, c.size) << c.length;
    EXPECT_EQ(got.count, c.count) << c.length;
  }
}

// Files at the part-size boundaries, and a given length past 10,000 parts of 8 MiB (part size
// 16 MiB, 5,001 parts) over a 20 MiB file, which leaves 4,999 empty parts: hashing the 78 GiB
// such a length names would take a minute even for a sparse file, and the doubling, the part
// limits and the empty parts are the same.
TEST(HashFiles, AgreeWithHashlib) {
  TempDir dir;
  struct Case {
    std::uint64_t file_size, length;
  } cases[] = {
      {0, 0},
      {1, 1},
      {8 * MiB - 1, 8 * MiB - 1},
      {8 * MiB, 8 * MiB},
      {8 * MiB + 1, 8 * MiB + 1},
      {5 * 8 * MiB + 3, 5 * 8 * MiB + 3},  // six parts, the last of three bytes
      {20 * MiB, 83'886'080'001},
  };
  WorkPool one(1), four(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_size);
    fs::path file = write_file(dir.path(), c.file_size);
    PeerDigests peer = python_digests(file, c.length);

    storage::DiskStorage storage;
    auto plain = hash_file_sha256(storage, file);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->code(), kSha256Code);
    EXPECT_EQ(hex(plain->digest()), peer.plain);

    auto opened = storage.open_file(file);
    ASSERT_TRUE(opened);
    FileReader reader(**opened);
    auto chunked = hash_sha256_chunked(reader, c.length);
    ASSERT_TRUE(chunked) << chunked.error().message();
    EXPECT_EQ(chunked->code(), kSha256ChunkedCode);
    EXPECT_EQ(chunked->size(), 32u);
    EXPECT_EQ(hex(chunked->digest()), peer.chunked);

    // Each part read at its offset, on one thread and on four: the stream's result.
    for (WorkPool* pool : {&one, &four}) {
      SCOPED_TRACE(pool->threads());
      auto reopened = storage.open_file(file);
      ASSERT_TRUE(reopened);
      auto by_parts = hash_open_file_sha256_chunked(**reopened, c.length, *pool);
      ASSERT_TRUE(by_parts) << by_parts.error().message();
      EXPECT_EQ(hex(by_parts->digest()), peer.chunked);
      if (c.length == c.file_size) {
        auto by_path = hash_file_sha256_chunked(storage, file, *pool);
        ASSERT_TRUE(by_path);
        EXPECT_EQ(*by_path, *chunked);
      }
    }
  }
}

TEST(HashFiles, EmptyFileChunkedIsSha256OfNothing) {
  TempDir dir;
  fs::path file = write_file(dir.path(), 0);
  storage::DiskStorage storage;
  auto chunked = hash_file_sha256_chunked(storage, file);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->to_hex(), "90ea0220e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // S3's SHA-256 checksum of an empty object, taken as a chunked value, is the same hash.
  auto from_s3 = content_hash_to_multihash(ContentHash::sha256_chunked("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));
  ASSERT_TRUE(from_s3);
  EXPECT_EQ(*from_s3, *chunked);
}

namespace {

// A stream of given bytes that records each read's request and can fail after some bytes.
class ScriptedReader final : public Reader {
 public:
  explicit ScriptedReader(std::vector<std::uint8_t> bytes, std::size_t fail_after = SIZE_MAX)
      : bytes_(std::move(bytes)), fail_after_(fail_after) {}

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    requests.push_back(buffer.size());
    if (at_ >= fail_after_) return fail(Error::io_errno(EIO));
    std::size_t n = std::min({buffer.size(), bytes_.size() - at_, fail_after_ - at_});
    // Short reads, as pipes and sockets give: at most 3 bytes a call.
    n = std::min<std::size_t>(n, 3);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }

  std::vector<std::size_t> requests;
  std::size_t consumed() const { return at_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
};

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex(*Sha256::digest(bytes)); }

}  // namespace

TEST(HashStreams, ShortReadsGiveTheSameDigest) {
  ScriptedReader reader(text_bytes("Welcome to Amazon S3."));
  auto mh = hash_sha256(reader);
  ASSERT_TRUE(mh);
  EXPECT_EQ(hex(mh->digest()), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

TEST(HashStreams, StreamLongerThanLengthFillsTheLastPart) {
  // 20 bytes hashed with a length of 10: one part of 8 MiB, which takes all 20 bytes.
  auto bytes = text_bytes("abcdefghijklmnopqrst");
  ScriptedReader reader(bytes);
  auto mh = hash_sha256_chunked(reader, 10);
  ASSERT_TRUE(mh);
  EXPECT_EQ(reader.consumed(), 20u);
  auto inner = *Sha256::digest(bytes);
  EXPECT_EQ(hex(mh->digest()), sha256_hex(inner));
}

TEST(HashStreams, StreamShorterThanLengthLeavesEmptyParts) {
  // Length 8 MiB + 1 gives two parts; a 5-byte stream fills the first, the second is empty.
  auto bytes = text_bytes("hello");
  ScriptedReader reader(bytes);
  auto mh = hash_sha256_chunked(reader, 8 * MiB + 1);
  ASSERT_TRUE(mh);
  auto first = *Sha256::digest(bytes);
  auto empty = *Sha256::digest({});
  std::vector<std::uint8_t> both(first.begin(), first.end());
  both.insert(both.end(), empty.begin(), empty.end());
  EXPECT_EQ(hex(mh->digest()), sha256_hex(both));
}

TEST(HashStreams, NoReadCrossesAPartBoundary) {
  // Length 83,886,080,001 gives 16 MiB parts; a 9-byte stream is all in the first part, and
  // every later part asks again without reading past its own limit.
  ScriptedReader reader(text_bytes("123456789"));
  ASSERT_TRUE(hash_sha256_chunked(reader, 83'886'080'001));
  for (std::size_t r : reader.requests) EXPECT_LE(r, kReadBlockSize);
  EXPECT_EQ(reader.consumed(), 9u);
}

TEST(HashStreams, ReadFailureIsIoAndNoHash) {
  for (bool chunked : {false, true}) {
    ScriptedReader reader(std::vector<std::uint8_t>(100, 7), 50);
    auto mh = chunked ? hash_sha256_chunked(reader, 100) : hash_sha256(reader);
    ASSERT_FALSE(mh);
    EXPECT_EQ(mh.error().kind(), ErrorKind::Io);
    EXPECT_EQ(mh.error().message(), "IO error: Input/output error (os error 5)");
    EXPECT_EQ(mh.error().os_error(), EIO);
  }
}

namespace {

// A file whose reads inside the given parts fail with that part's error, each after the part's
// first read, so that the part's state already holds bytes when it fails.
class PartFaultFile final : public storage::ReadableFile {
 public:
  PartFaultFile(std::unique_ptr<storage::ReadableFile> inner, std::vector<std::pair<std::uint64_t, int>> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}
  const storage::Path& path() const override { return inner_->path(); }
  Result<std::size_t> read(std::span<std::uint8_t>) override { return fail(Error::io_errno(ENOSYS)); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    for (auto [part, error] : faults_) {
      if (offset / (8 * MiB) == part && offset % (8 * MiB) != 0) return fail(Error::io_errno(error));
    }
    return inner_->read_at(offset, buffer);
  }
  Result<std::uint64_t> size() override { return inner_->size(); }
  Result<storage::Metadata> metadata() override { return inner_->metadata(); }

 private:
  std::unique_ptr<storage::ReadableFile> inner_;
  std::vector<std::pair<std::uint64_t, int>> faults_;
};

}  // namespace

TEST(HashFiles, ReadFaultInAPartIsTheError) {
  TempDir dir;
  const std::uint64_t size = 6 * 8 * MiB;
  fs::path file = write_file(dir.path(), size);
  storage::DiskStorage storage;
  struct Case {
    std::vector<std::pair<std::uint64_t, int>> faults;  // part, errno
    int expected;
  } cases[] = {
      {{{2, EIO}}, EIO},                  // a middle part
      {{{5, EACCES}}, EACCES},            // the last part
      {{{4, EACCES}, {1, EIO}}, EIO},     // of two, the first in the file
  };
  for (std::size_t threads : {1u, 4u}) {
    WorkPool pool(threads);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << threads << " threads, error " << c.expected);
      PartFaultFile faulty(*storage.open_file(file), c.faults);
      auto mh = hash_open_file_sha256_chunked(faulty, size, pool);
      ASSERT_FALSE(mh);
      EXPECT_EQ(mh.error().kind(), ErrorKind::Io);
      EXPECT_EQ(mh.error().os_error(), c.expected);
      // Nothing of the failed run is left in the threads' states: the next hash is right.
      auto clean = storage.open_file(file);
      auto again = hash_open_file_sha256_chunked(**clean, size, pool);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *hash_file_sha256_chunked(storage, file, pool));
      EXPECT_EQ(hex(again->digest()), python_digests(file, size).chunked);
    }
  }
}

TEST(HashFiles, OperatingSystemErrorsArriveUnchanged) {
  TempDir dir;
  storage::DiskStorage storage;
  auto missing = hash_file_sha256(storage, dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO error: No such file or directory (os error 2)");

  // A folder opens for reading, and the first read fails.
  auto folder = hash_file_sha256_chunked(storage, dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
  EXPECT_EQ(folder.error().os_error(), EISDIR);
}
