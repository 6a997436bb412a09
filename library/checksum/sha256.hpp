#pragma once
// Incremental SHA-256 over OpenSSL EVP (which uses the CPU's SHA instructions).
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.hpp"

namespace zelto::checksum {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  // Fails (kind Checksum) only when OpenSSL cannot provide SHA-256.
  static Result<Sha256> create();

  Result<void> update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the state then starts again from empty.
  Result<Sha256Digest> finish();

  // SHA-256 of one byte string in memory.
  static Result<Sha256Digest> digest(std::span<const std::uint8_t> bytes);

 private:
  struct CtxFree {
    void operator()(void* ctx) const;
  };
  explicit Sha256(void* ctx) : ctx_(ctx) {}
  std::unique_ptr<void, CtxFree> ctx_;
};

}  // namespace zelto::checksum
