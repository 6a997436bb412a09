/*
 * Sha256 wraps an EVP_MD_CTX owned by a unique_ptr whose CtxFree calls EVP_MD_CTX_free. create
 * allocates and initialises it, and update feeds bytes. finish writes the digest and
 * re-initialises, so the same object can hash again; digest is the one-shot form. OpenSSL failures
 * become Checksum errors carrying OpenSSL's queued error text.
 */
#include "checksum/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

namespace zelto::checksum {
namespace {

Error openssl_failure(const char* what) {
  std::string text = what;
  // Only the first queued error is appended; clearing the queue keeps stale entries out of later
  // failures.
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return Error::text(ErrorKind::Checksum, std::move(text));
}


}  // namespace

void Sha256::CtxFree::operator()(void* ctx) const { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

Result<Sha256> Sha256::create() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return fail(openssl_failure("SHA-256 context could not be created"));
  // The context is owned before init, so it is freed if init fails.
  Sha256 sha(ctx);
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return fail(openssl_failure("SHA-256 unavailable"));
  return sha;
}

Result<void> Sha256::update(std::span<const std::uint8_t> bytes) {
  // Empty input skips OpenSSL entirely.
  if (bytes.empty()) return {};
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_.get()), bytes.data(), bytes.size()) != 1) {
    return fail(openssl_failure("SHA-256 update failed"));
  }
  return {};
}

Result<Sha256Digest> Sha256::finish() {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_.get());
  Sha256Digest out{};
  unsigned int len = 0;
  // The length check ensures all 32 bytes were written.
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size()) {
    return fail(openssl_failure("SHA-256 final failed"));
  }
  // Re-initialising lets the next update start a fresh hash.
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return fail(openssl_failure("SHA-256 unavailable"));
  return out;
}

Result<Sha256Digest> Sha256::digest(std::span<const std::uint8_t> bytes) {
  auto sha = ZELTO_TRY(create());
  ZELTO_TRY_VOID(sha.update(bytes));
  return sha.finish();
}

}  // namespace zelto::checksum
