#include "auth/sha1.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace palisade {

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

Sha1Digest sha1(std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    Sha1Digest digest{};
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("libcrypto could not compute SHA-1");
    }
    return digest;
}

std::string SHA1_BytesHexHash(std::span<const std::uint8_t> bytes) {
    return hexText(sha1(bytes));
}

Sha1Digest sha1Hmac(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 20> message) {
    std::array<std::uint8_t, 36> input{};
    std::copy(key.begin(), key.end(), input.begin());
    std::copy(message.begin(), message.end(), input.begin() + 16);
    const Sha1Digest h1 = sha1(input);
    std::copy(h1.begin(), h1.end(), input.begin() + 16);
    return sha1(input);
}

} // namespace palisade
