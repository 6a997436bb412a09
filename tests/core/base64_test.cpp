// The Base64 encoder against the RFC 4648 vectors and Python's base64 module on inputs that cross
// the encoder's internal block size.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peer_process.hpp"

namespace zelto {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), encoded) << plain;
  }
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, LargeInputsAgreeWithPython) {
  // 3 MiB is the block the encoder hands to OpenSSL at a time: test on both sides of it.
  constexpr std::size_t kBlock = 3 << 20;
  for (std::size_t size : {kBlock - 1, kBlock, kBlock + 1, kBlock + 2, 2 * kBlock + 4}) {
    std::string data(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    std::string expected;
    ASSERT_EQ(testing::run_capture({"python3", "-c",
                                    "import base64,sys; sys.stdout.write(base64.b64encode(sys.stdin.buffer.read())"
                                    ".decode())"},
                                   data, &expected),
              0);
    const std::string got = base64_encode(data);
    EXPECT_EQ(got.size(), expected.size()) << size;
    EXPECT_TRUE(got == expected) << size;
  }
}

}  // namespace
}  // namespace zelto
