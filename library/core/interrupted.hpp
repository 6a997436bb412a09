#pragma once
// A system call that a signal interrupts before it has done anything fails with EINTR and is
// simply made again; this is the one loop that does so.
#include <cerrno>

namespace zelto {

// Calls `call` (a system call returning a negative value with errno on failure) until it
// succeeds or fails with another error than EINTR, and returns its last result.
template <class Call>
auto retry_interrupted(Call&& call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace zelto
