/*
 * Wraps an OpenSSL digest context that takes bytes piece by piece. The first request for the
 * result finishes the context; from then on the stored digest is returned and further bytes are
 * ignored.
 */
#include "TSha256.h"

#include <openssl/evp.h>
#include <stdexcept>

TSha256::TSha256() : FContext(EVP_MD_CTX_new()) {
    if (!FContext || EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

TSha256::~TSha256() {
    EVP_MD_CTX_free(FContext);
}

void TSha256::addData(QByteArrayView bytes) {
    if (FDigest.isEmpty() && !bytes.isEmpty())
        EVP_DigestUpdate(FContext, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray TSha256::result() {
    // An empty FDigest means not finished yet. Finishing a context twice is not allowed, so
    // repeated calls must get the stored value.
    if (FDigest.isEmpty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(FContext, digest, &length);
        FDigest = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    }
    return FDigest;
}
