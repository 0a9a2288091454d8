// The SHA-256 digest, from the system's cryptography: libcrypto on Linux
// (digest_libcrypto.cpp), CNG's BCryptHash on Windows (digest_windows.cpp).
// Both give the same 32 bytes; sha256Hex (text.h) writes them out.
#pragma once

#include <array>
#include <string_view>

namespace tabulix {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace tabulix
