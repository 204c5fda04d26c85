// SHA-1 and MD5 through OpenSSL's EVP interface (which picks the CPU's SHA instructions).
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

const EVP_MD* md5_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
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

void* new_context(const EVP_MD* md) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  require(ctx != nullptr);
  require(EVP_DigestInit_ex(ctx, md, nullptr) == 1);
  return ctx;
}

void update_context(void* state, std::span<const std::byte> data) {
  require(EVP_DigestUpdate(ctx_of(state), data.data(), data.size()) == 1);
}

// Finishes into out and starts the context over.
template <std::size_t N>
std::array<std::uint8_t, N> finish_context(void* state, const EVP_MD* md) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(ctx_of(state), out.data(), &len) == 1 && len == out.size());
  require(EVP_DigestInit_ex(ctx_of(state), md, nullptr) == 1);
  return out;
}

}  // namespace

Sha1::Sha1() : state_(new_context(sha1_md())) {}

Sha1::~Sha1() {
  EVP_MD_CTX_free(ctx_of(state_));
}

void Sha1::update(std::span<const std::byte> data) {
  update_context(state_, data);
}

std::array<std::uint8_t, 20> Sha1::finish() {
  return finish_context<20>(state_, sha1_md());
}

Md5::Md5() : state_(new_context(md5_md())) {}

Md5::~Md5() {
  EVP_MD_CTX_free(ctx_of(state_));
}

void Md5::update(std::span<const std::byte> data) {
  update_context(state_, data);
}

std::array<std::uint8_t, 16> Md5::finish() {
  return finish_context<16>(state_, md5_md());
}

}  // namespace romaudit::platform
