#pragma once
// Failures are values: every library operation returns Result<T>.
#include <expected>

#include "core/error.hpp"

namespace zelto {

template <class T>
using Result = std::expected<T, Error>;

// The failure side of a Result, for `return fail(Error::...)`.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace zelto

// Propagates the failure of a Result expression; yields its value otherwise.
// Statement-expression (GNU, supported by g++ and clang) keeps call sites short;
// __extension__ keeps -Wpedantic quiet about it.
#define ZELTO_TRY(expr)                                                   \
  __extension__({                                                        \
    auto&& zelto_try_r_ = (expr);                                         \
    if (!zelto_try_r_) return ::std::unexpected(std::move(zelto_try_r_).error()); \
    std::move(*zelto_try_r_);                                             \
  })

// The same for a Result<void>.
#define ZELTO_TRY_VOID(expr)                                              \
  do {                                                                    \
    auto&& zelto_try_r_ = (expr);                                         \
    if (!zelto_try_r_) return ::std::unexpected(std::move(zelto_try_r_).error()); \
  } while (0)
