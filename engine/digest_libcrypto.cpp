#include "digest.h"

#include <openssl/sha.h>

namespace tabulix {

Sha256Digest sha256(std::string_view bytes) {
  // The one-shot digest, not the EVP interface: the same machine code for the
  // hashing itself, without loading the library's configuration and
  // algorithm providers first, which costs a short run of tabulix-cli about a
  // millisecond and a few megabytes of the library's pages.
  static_assert(SHA256_DIGEST_LENGTH == sizeof(Sha256Digest));
  Sha256Digest digest;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
#pragma GCC diagnostic pop
  return digest;
}

}  // namespace tabulix
