#include "auth/sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>

namespace palisade {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("libcrypto could not compute SHA-256");
    }
    return digest;
}

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Sha256Digest mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(),
             &length) == nullptr ||
        length != mac.size()) {
        throw std::runtime_error("libcrypto could not compute HMAC-SHA-256");
    }
    return mac;
}

} // namespace palisade
