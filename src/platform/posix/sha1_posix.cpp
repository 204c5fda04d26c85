// SHA-1 through OpenSSL's EVP interface (which picks the CPU's SHA instructions).
#include <openssl/evp.h>

#include <cstdlib>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

// Fetched once: an implicit fetch on every init costs a lookup per file.
const EVP_MD* sha1_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched != nullptr ? fetched : EVP_sha1();
  }();
  return md;
}

EVP_MD_CTX* ctx_of(void* state) {
  return static_cast<EVP_MD_CTX*>(state);
}

// Failures here mean the library could not allocate or is broken; there is no
// value to hand back from a constructor, and carrying on would give wrong digests.
void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

Sha1::Sha1() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  require(ctx != nullptr);
  require(EVP_DigestInit_ex(ctx, sha1_md(), nullptr) == 1);
  state_ = ctx;
}

Sha1::~Sha1() {
  EVP_MD_CTX_free(ctx_of(state_));
}

void Sha1::update(std::span<const std::byte> data) {
  require(EVP_DigestUpdate(ctx_of(state_), data.data(), data.size()) == 1);
}

std::array<std::uint8_t, 20> Sha1::finish() {
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(ctx_of(state_), out.data(), &len) == 1 && len == out.size());
  require(EVP_DigestInit_ex(ctx_of(state_), sha1_md(), nullptr) == 1);
  return out;
}

}  // namespace romaudit::platform
