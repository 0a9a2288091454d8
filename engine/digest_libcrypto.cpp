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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Sha256Stream::State {
  SHA256_CTX context;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { SHA256_Init(&state_->context); }

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view piece) {
  SHA256_Update(&state_->context, piece.data(), piece.size());
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest;
  SHA256_Final(digest.data(), &state_->context);
  return digest;
}
#pragma GCC diagnostic pop

}  // namespace tabulix
