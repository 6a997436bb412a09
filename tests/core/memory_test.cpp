// Huge-page advice for large buffers: the kernel's own record of the advice (the "hg" flag of a
// mapping in /proc/self/smaps) covers the buffer's whole 2 MiB extents and nothing around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.hpp"

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The VmFlags of the mapping that holds `address`, none when no mapping does.
std::optional<std::string> vm_flags_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
  }
  return std::nullopt;
}

// A kernel built without transparent huge pages refuses the advice, and then there is nothing to see.
bool kernel_takes_advice() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

bool advised(const void* address) {
  auto flags = vm_flags_at(address);
  return flags && flags->find(" hg ") != std::string::npos;
}

}  // namespace

TEST(HugePageAdvice, CoversTheWholeExtentsOfALargeBuffer) {
  if (!kernel_takes_advice()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  std::vector<std::uint8_t> large;
  large.reserve(64u << 20);
  zelto::advise_huge_pages(large);
  const auto begin = reinterpret_cast<std::uintptr_t>(large.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + large.capacity()) & ~(kHugePage - 1);
  ASSERT_LT(first, last);
  EXPECT_TRUE(advised(reinterpret_cast<const void*>(first)));
  EXPECT_TRUE(advised(reinterpret_cast<const void*>(last - 1)));
  // The bytes before the first whole extent may share pages with other memory: left alone.
  if (begin < first) {
    EXPECT_FALSE(advised(large.data()));
  }
  if (last < begin + large.capacity()) {
    EXPECT_FALSE(advised(reinterpret_cast<const void*>(last)));
  }
  large.assign(large.capacity(), 7);  // the advised memory is plain memory
  EXPECT_EQ(large.back(), 7);
}

TEST(HugePageAdvice, SmallBuffersAreLeftAlone) {
  std::string text;
  text.reserve(zelto::kHugePageAdviceFrom - 1);
  // Its middle lies in a whole 2 MiB extent, which a larger buffer would have advised.
  const char* middle = text.data() + text.capacity() / 2;
  const bool before = advised(middle);
  zelto::advise_huge_pages(text);
  EXPECT_EQ(advised(middle), before);
}
