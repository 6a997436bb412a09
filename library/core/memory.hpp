#pragma once
// Large buffers about to be filled (the rows of a manifest of a million rows, the text of its
// JSON Lines form): each 4 KiB page first touched costs a fault, and on virtual machines a costly
// one, so a buffer of hundreds of MiB spent more time in faults than in being filled. Asking for
// 2 MiB pages turns 512 faults into one. It is advice only: where the system declines, nothing
// changes.
#include <cstddef>
#include <string>
#include <vector>

namespace zelto {

// Buffers smaller than this are left alone: they mostly reuse memory already touched.
inline constexpr std::size_t kHugePageAdviceFrom = std::size_t{8} << 20;

// Advises 2 MiB pages for the whole 2 MiB extents inside [data, data + bytes).
void advise_huge_pages(void* data, std::size_t bytes);

// The same for the room a vector or string has reserved.
template <class T>
void advise_huge_pages(std::vector<T>& v) {
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}
inline void advise_huge_pages(std::string& s) { advise_huge_pages(s.data(), s.capacity()); }

}  // namespace zelto
