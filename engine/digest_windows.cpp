#include "digest.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

namespace tabulix {

Sha256Digest sha256(std::string_view bytes) {
  // BCryptHash takes a ULONG length: a larger text is fed in parts through
  // a hash object. The algorithm provider is opened once, for the process.
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
      std::abort();  // every Windows since Vista has SHA-256; without it no digest is true
    }
    return handle;
  }();
  Sha256Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) std::abort();
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  std::size_t left = bytes.size();
  do {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(left, ULONG{1} << 30));
    if (BCryptHashData(hash, data, part, 0) != 0) std::abort();
    data += part;
    left -= part;
  } while (left > 0);
  if (BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) std::abort();
  BCryptDestroyHash(hash);
  return digest;
}

}  // namespace tabulix
