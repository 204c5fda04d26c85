// SHA-1 and MD5 through CNG (bcrypt).
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdlib>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

namespace {

// Failures here mean the library could not allocate or is broken; there is no
// value to hand back from a constructor, and carrying on would give wrong digests.
void require(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

// Opened once for the process: opening a provider is far dearer than a hash.
BCRYPT_ALG_HANDLE sha1_algorithm() {
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    require(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0));
    return h;
  }();
  return alg;
}

BCRYPT_ALG_HANDLE md5_algorithm() {
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    require(BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0));
    return h;
  }();
  return alg;
}

void* create_hash(BCRYPT_ALG_HANDLE alg) {
  BCRYPT_HASH_HANDLE h = nullptr;
  require(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0));
  return h;
}

void update_hash(void* state, std::span<const std::byte> data) {
  // The length is 32 bits wide; feed large spans in pieces.
  constexpr std::size_t kMaxChunk = 0x40000000;
  while (!data.empty()) {
    const std::size_t n = data.size() < kMaxChunk ? data.size() : kMaxChunk;
    require(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state),
                           reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data())),
                           static_cast<ULONG>(n), 0));
    data = data.subspan(n);
  }
}

// Finishes into the array and starts the state over.
template <std::size_t N>
std::array<std::uint8_t, N> finish_hash(void*& state, BCRYPT_ALG_HANDLE alg) {
  std::array<std::uint8_t, N> out{};
  require(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state), out.data(),
                           static_cast<ULONG>(out.size()), 0));
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state));
  state = create_hash(alg);
  return out;
}

}  // namespace

Sha1::Sha1() : state_(create_hash(sha1_algorithm())) {}

Sha1::~Sha1() {
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha1::update(std::span<const std::byte> data) {
  update_hash(state_, data);
}

std::array<std::uint8_t, 20> Sha1::finish() {
  return finish_hash<20>(state_, sha1_algorithm());
}

Md5::Md5() : state_(create_hash(md5_algorithm())) {}

Md5::~Md5() {
  BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Md5::update(std::span<const std::byte> data) {
  update_hash(state_, data);
}

std::array<std::uint8_t, 16> Md5::finish() {
  return finish_hash<16>(state_, md5_algorithm());
}

}  // namespace romaudit::platform
