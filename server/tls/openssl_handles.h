// Owning handles for the OpenSSL objects this library makes, each freed by its own function.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace blockpage::server::tls {

template <class T, void (*Free)(T*)> struct OpenSslFree {
    void operator()(T* object) const noexcept { Free(object); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslFree<SSL, SSL_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslFree<GENERAL_NAMES, GENERAL_NAMES_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// One more owner of a certificate that is shared (OpenSSL counts its references).
inline X509Ptr ShareCertificate(X509* certificate) noexcept {
    X509_up_ref(certificate);
    return X509Ptr(certificate);
}

// The reason of the last OpenSSL failure of this thread, for a message; the thread's error queue is emptied.
std::string OpenSslReason();

// A new ECDSA key on the P-256 curve, or null.
PkeyPtr MakeP256Key();

// PEM text of a certificate, of a private key (PKCS #8, unencrypted), DER bytes of a certificate; empty on failure.
std::string CertificatePem(X509* certificate);
std::string PrivateKeyPem(EVP_PKEY* key);
std::string CertificateDer(X509* certificate);

} // namespace blockpage::server::tls
