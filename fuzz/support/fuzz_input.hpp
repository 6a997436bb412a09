#pragma once
// What a fuzz target starts with: the log held to errors, so that a run prints only what matters, and
// the input's bytes as text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/log.hpp"

namespace zelto::fuzz {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    log::set_level(log::Level::Error);
    return true;
  }();
  (void)quiet;
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zelto::fuzz
