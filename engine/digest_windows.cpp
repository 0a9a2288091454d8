#include "digest.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

namespace tabulix {

namespace {

// The algorithm provider, opened once for the process.
BCRYPT_ALG_HANDLE algorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      std::abort();  // every Windows since Vista has SHA-256; without it no digest is true
    }
    return h;
  }();
  return handle;
}

BCRYPT_HASH_HANDLE newHash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm(), &hash, nullptr, 0, nullptr, 0, 0) != 0) std::abort();
  return hash;
}

// BCryptHashData takes a ULONG length: a larger text is fed in parts.
void hashData(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  std::size_t left = bytes.size();
  while (left > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(left, ULONG{1} << 30));
    if (BCryptHashData(hash, data, part, 0) != 0) std::abort();
    data += part;
    left -= part;
  }
}

Sha256Digest finishHash(BCRYPT_HASH_HANDLE hash) {
  Sha256Digest digest{};
  if (BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) std::abort();
  BCryptDestroyHash(hash);
  return digest;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  const BCRYPT_HASH_HANDLE hash = newHash();
  hashData(hash, bytes);
  return finishHash(hash);
}

struct Sha256Stream::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { state_->hash = newHash(); }

Sha256Stream::~Sha256Stream() {
  if (state_ && state_->hash != nullptr) BCryptDestroyHash(state_->hash);
}

void Sha256Stream::add(std::string_view piece) { hashData(state_->hash, piece); }

Sha256Digest Sha256Stream::finish() {
  const Sha256Digest digest = finishHash(state_->hash);
  state_->hash = nullptr;
  return digest;
}

}  // namespace tabulix
