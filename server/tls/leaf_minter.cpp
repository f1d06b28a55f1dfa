#include "leaf_minter.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace blockpage::server::tls {

namespace {

// Longer common names do not fit the attribute (64 bytes at most); such a leaf has an empty subject and a
// critical subjectAltName, as RFC 5280 asks.
constexpr std::size_t kCommonNameLimit = 64;

bool SetRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    BignumPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// The SHA-1 of a certificate's public key, as RFC 5280 computes a key identifier.
std::optional<std::string> KeyIdentifier(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_pubkey_digest(certificate, EVP_sha1(), digest, &size) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size);
}

ExtensionPtr OctetStringExtension(int nid, const std::string& bytes) {
    using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, OpenSslFree<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
    OctetPtr value(ASN1_OCTET_STRING_new());
    if (!value || ASN1_OCTET_STRING_set(value.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size())) != 1)
        return nullptr;
    if (nid == NID_subject_key_identifier) return ExtensionPtr(X509V3_EXT_i2d(nid, 0, value.get()));
    using KeyIdPtr = std::unique_ptr<AUTHORITY_KEYID, OpenSslFree<AUTHORITY_KEYID, AUTHORITY_KEYID_free>>;
    KeyIdPtr authority(AUTHORITY_KEYID_new());
    if (!authority) return nullptr;
    authority->keyid = value.release();
    return ExtensionPtr(X509V3_EXT_i2d(nid, 0, authority.get()));
}

// A P-256 key held in OpenSSL's EC_KEY form. OpenSSL 3.0 sets a provider key into a certificate through its
// encoder and decoder, some 200 us each time, ten times the signature; a key in this form is encoded directly
// (5 us). The form is deprecated, hence the pragma; nothing else here uses it.
PkeyPtr MakeDirectlyEncodedP256Key() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    PkeyPtr holder(EVP_PKEY_new());
    if (!key || !holder || EC_KEY_generate_key(key) != 1 || EVP_PKEY_assign_EC_KEY(holder.get(), key) != 1) {
        EC_KEY_free(key);
        return nullptr;
    }
#pragma GCC diagnostic pop
    return holder;
}

} // namespace

host::Result<LeafMinter> LeafMinter::Make(CertificateAuthority ca) {
    using Result = host::Result<LeafMinter>;
    LeafMinter minter;
    minter.ca_ = std::move(ca);
    minter.leafKey_ = MakeDirectlyEncodedP256Key();
    if (!minter.leafKey_) return Result::Fail("cannot make the leaf key: " + OpenSslReason());

    // The leaf key's identifier, from a certificate that carries only the key.
    X509Ptr keyHolder(X509_new());
    if (!keyHolder || X509_set_pubkey(keyHolder.get(), minter.leafKey_.get()) != 1)
        return Result::Fail("cannot make the leaf key: " + OpenSslReason());
    const std::optional<std::string> subjectKey = KeyIdentifier(keyHolder.get());
    // The CA's own identifier when it has one, so that the link is the one clients match; else its key's hash.
    std::optional<std::string> authorityKey;
    if (const ASN1_OCTET_STRING* own = X509_get0_subject_key_id(minter.ca_.certificate.get())) {
        authorityKey.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(own)),
                             static_cast<std::size_t>(ASN1_STRING_length(own)));
    } else {
        authorityKey = KeyIdentifier(minter.ca_.certificate.get());
    }
    if (!subjectKey || !authorityKey) return Result::Fail("cannot compute key identifiers: " + OpenSslReason());

    minter.extensions_.emplace_back(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE"));
    minter.extensions_.emplace_back(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature"));
    minter.extensions_.emplace_back(X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "serverAuth"));
    minter.extensions_.push_back(OctetStringExtension(NID_subject_key_identifier, *subjectKey));
    minter.extensions_.push_back(OctetStringExtension(NID_authority_key_identifier, *authorityKey));
    for (const ExtensionPtr& extension : minter.extensions_) {
        if (!extension) return Result::Fail("cannot make the leaf extensions: " + OpenSslReason());
    }
    return minter;
}

X509Ptr LeafMinter::Mint(std::string_view commonName, GENERAL_NAME* subjectAltName) const {
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names || !subjectAltName || sk_GENERAL_NAME_push(names.get(), subjectAltName) == 0) {
        GENERAL_NAME_free(subjectAltName);
        return nullptr;
    }
    X509Ptr leaf(X509_new());
    if (!leaf || X509_set_version(leaf.get(), X509_VERSION_3) != 1 || !SetRandomSerial(leaf.get()) ||
        X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca_.certificate.get())) != 1 ||
        X509_set_pubkey(leaf.get(), leafKey_.get()) != 1)
        return nullptr;

    bool named = commonName.size() <= kCommonNameLimit;
    X509_NAME* subject = X509_get_subject_name(leaf.get());
    if (named && X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(commonName.data()),
                                            static_cast<int>(commonName.size()), -1, 0) != 1)
        return nullptr;
    // A leaf never has its issuer's subject (a CA named like the host visited): a client would take the leaf for
    // the CA's own certificate. Such a leaf has an empty subject and a critical subjectAltName, as a long name's.
    if (named && X509_NAME_cmp(subject, X509_get_subject_name(ca_.certificate.get())) == 0) {
        X509_NAME_ENTRY_free(X509_NAME_delete_entry(subject, 0));
        named = false;
    }

    // From an hour back for 397 days, and never past the CA's own end.
    std::time_t start = std::time(nullptr) - std::chrono::seconds(kBackdating).count();
    std::time_t end = start + std::chrono::seconds(kValidity).count();
    const ASN1_TIME* caEnd = X509_get0_notAfter(ca_.certificate.get());
    if (X509_time_adj_ex(X509_getm_notBefore(leaf.get()), 0, 0, &start) == nullptr) return nullptr;
    if (X509_cmp_time(caEnd, &end) < 0) {
        if (X509_set1_notAfter(leaf.get(), caEnd) != 1) return nullptr;
    } else if (X509_time_adj_ex(X509_getm_notAfter(leaf.get()), 0, 0, &end) == nullptr) {
        return nullptr;
    }

    for (const ExtensionPtr& extension : extensions_) {
        if (X509_add_ext(leaf.get(), extension.get(), -1) != 1) return nullptr;
    }
    ExtensionPtr alternative(X509V3_EXT_i2d(NID_subject_alt_name, named ? 0 : 1, names.get()));
    if (!alternative || X509_add_ext(leaf.get(), alternative.get(), -1) != 1) return nullptr;
    if (X509_sign(leaf.get(), ca_.key.get(), EVP_sha256()) <= 0) return nullptr;
    return leaf;
}

X509Ptr LeafMinter::ForHostName(std::string_view hostName) const {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!name || !text || ASN1_STRING_set(text, hostName.data(), static_cast<int>(hostName.size())) != 1) {
        GENERAL_NAME_free(name);
        ASN1_IA5STRING_free(text);
        ERR_clear_error();
        return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
    X509Ptr leaf = Mint(hostName, name);
    if (!leaf) ERR_clear_error();
    return leaf;
}

X509Ptr LeafMinter::ForAddress(std::string_view address) const {
    const std::string text(address);
    ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(text.c_str());
    GENERAL_NAME* name = bytes ? GENERAL_NAME_new() : nullptr;
    if (!name) {
        ASN1_OCTET_STRING_free(bytes);
        ERR_clear_error();
        return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_IPADD, bytes);
    X509Ptr leaf = Mint(address, name);
    if (!leaf) ERR_clear_error();
    return leaf;
}

} // namespace blockpage::server::tls
