// The SHA-256 digest, from the system's cryptography: libcrypto on Linux
// (digest_libcrypto.cpp), CNG's BCryptHash on Windows (digest_windows.cpp).
// Both give the same 32 bytes; sha256Hex (text.h) writes them out.
#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace tabulix {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

// The same digest taken piece by piece, for bytes that are never whole in
// memory (an export written as it is serialised): the digest of the pieces
// joined, in the order given.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::string_view piece);
  // The digest of everything added; the stream is spent afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tabulix
