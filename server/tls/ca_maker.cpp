/*
 * Builds a self-signed CA and returns it as PEM text with a fingerprint. MakeCa checks the name
 * and lifetime first, then fills one certificate field by field, with AddExtension supplying the
 * extensions, and signs it. A failed step gives an error Result and no partial CA.
 */
#include "ca_maker.h"

#include "openssl_handles.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

namespace blockpage::server::tls {

namespace {

// OpenSSL computes the key identifiers from the certificates in the context: "hash" needs the
// subject's public key already set, and "keyid:always" the issuer's subject key identifier already
// added. X509_add_ext stores a copy, so the local extension is still freed here.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

} // namespace

host::Result<MadeCa> MakeCa(const CaRequest& request) {
    using Result = host::Result<MadeCa>;
    // The cast lets UTF-8 bytes from 0x80 up pass; as signed char they would be negative and
    // refused.
    const auto printable = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; };
    if (request.name.empty() || request.name.size() > 64 ||
        !std::all_of(request.name.begin(), request.name.end(), printable))
        return Result::Fail("--name: expected 1-64 bytes of printable text");
    if (request.days < 1 || request.days > CaRequest::kMaxDays) return Result::Fail("--days: expected 1-36500");

    PkeyPtr key = MakeP256Key();
    X509Ptr certificate(X509_new());
    unsigned char serial[16];
    BignumPtr number;
    // number stays null when the key, the certificate or the random bytes fail, which makes built
    // false before made is used.
    if (key && certificate && RAND_bytes(serial, sizeof serial) == 1)
        number.reset(BN_bin2bn(serial, sizeof serial, nullptr));
    std::time_t start = std::time(nullptr) - 3600;
    // Widened before multiplying: 36500 days are 3,153,600,000 seconds, more than a 32-bit int
    // holds. With days = 1 the end is 23 hours from now.
    std::time_t end = start + static_cast<std::time_t>(request.days) * 86400;
    X509* made = certificate.get();
    X509_NAME* subject = made ? X509_get_subject_name(made) : nullptr;
    // Stops at the first failure. X509_sign comes last because a field changed after it would no
    // longer match the signature.
    const bool built = number && X509_set_version(made, X509_VERSION_3) == 1 &&
                       BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(made)) != nullptr &&
                       X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                                  reinterpret_cast<const unsigned char*>(request.name.data()),
                                                  static_cast<int>(request.name.size()), -1, 0) == 1 &&
                       X509_set_issuer_name(made, subject) == 1 &&
                       X509_time_adj_ex(X509_getm_notBefore(made), 0, 0, &start) != nullptr &&
                       X509_time_adj_ex(X509_getm_notAfter(made), 0, 0, &end) != nullptr &&
                       X509_set_pubkey(made, key.get()) == 1 &&
                       AddExtension(made, made, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                       AddExtension(made, made, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                       AddExtension(made, made, NID_subject_key_identifier, "hash") &&
                       AddExtension(made, made, NID_authority_key_identifier, "keyid:always") &&
                       X509_sign(made, key.get(), EVP_sha256()) > 0;
    if (!built) return Result::Fail("cannot make the CA: " + OpenSslReason());
    MadeCa ca{CertificatePem(made), PrivateKeyPem(key.get()), {}};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(made, EVP_sha256(), digest, &size) != 1)
        return Result::Fail("cannot make the CA: " + OpenSslReason());
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The 32 digest bytes become 95 characters: 0xAB gives kHex[10], then kHex[11], with colons
    // only between bytes.
    for (unsigned int i = 0; i < size; ++i) {
        if (i) ca.fingerprint += ':';
        ca.fingerprint += kHex[digest[i] >> 4];
        ca.fingerprint += kHex[digest[i] & 15];
    }
    if (ca.certificatePem.empty() || ca.keyPem.empty()) return Result::Fail("cannot make the CA: " + OpenSslReason());
    return ca;
}

} // namespace blockpage::server::tls
