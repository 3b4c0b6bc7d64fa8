#include "Base/CryptoLibrary.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

namespace base {

void initialiseCryptoLibraries() {
    constexpr auto options = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                             OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                             OPENSSL_INIT_ADD_ALL_DIGESTS;
    if (OPENSSL_init_ssl(options, nullptr) != 1) {
        std::fputs("the TLS library could not be set up\n", stderr);
        std::abort();
    }
    // Fetching one algorithm loads the default provider here, rather than on the first thread that
    // hashes something.
    if (EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr)) EVP_MD_free(sha256);
}

void cleanUpCryptoLibraries() {
    OPENSSL_cleanup();
}

}  // namespace base
