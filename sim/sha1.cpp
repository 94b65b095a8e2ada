#include "sim/sha1.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace palisade::sim {

Sha1Digest sha1(std::span<const std::uint8_t> bytes) {
    Sha1Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-1 is not available from the crypto library");
    }
    return digest;
}

} // namespace palisade::sim
