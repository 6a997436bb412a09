/*
 * Asks the kernel for huge pages over the whole 2 MiB extents of a large buffer, ignoring what
 * madvise returns.
 */
#include "core/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zelto {

void advise_huge_pages(void* data, std::size_t bytes) {
  if (data == nullptr || bytes < kHugePageAdviceFrom) return;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Example: data at 4 KiB with 8 MiB gives first 2 MiB, last 8 MiB: three extents.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last <= first) return;
#ifdef MADV_HUGEPAGE
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace zelto
