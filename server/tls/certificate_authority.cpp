/*
 * Turns two PEM files into a matching CA pair, or into an error that starts with the option at
 * fault. The certificate is judged alone, then the key's type, and last whether the two belong
 * together.
 */
#include "certificate_authority.h"

#include "key_files.h"

#include <openssl/err.h>

namespace blockpage::server::tls {

host::Result<CertificateAuthority> LoadCertificateAuthority(const std::filesystem::path& certificateFile,
                                                            const std::filesystem::path& keyFile) {
    using Result = host::Result<CertificateAuthority>;
    const std::string certificateName = "'" + certificateFile.string() + "'";
    const std::string keyName = "'" + keyFile.string() + "'";
    host::Result<std::vector<X509Ptr>> chain = ReadCertificates(certificateFile);
    if (!chain.Ok()) return Result::Fail("--ca-cert: " + chain.Error());
    host::Result<PkeyPtr> key = ReadPrivateKey(keyFile, KeyAccess::kOwnerOnly);
    if (!key.Ok()) return Result::Fail("--ca-key: " + key.Error());

    // A successful read holds at least one certificate, so front() exists; later ones in the file
    // are dropped.
    CertificateAuthority ca{std::move(chain.Value().front()), std::move(key.Value())};
    // X509_check_ca has other nonzero results, such as 3 for a self-signed version 1 certificate;
    // only 1 is accepted.
    if (X509_check_ca(ca.certificate.get()) != 1) {
        return Result::Fail("--ca-cert: " + certificateName +
                            " is no CA certificate (it lacks basicConstraints CA:true or keyCertSign); make a CA "
                            "with 'blockpage ca create --out DIR'");
    }
    // Zero means the date could not be read, and is refused like a past one.
    if (X509_cmp_current_time(X509_get0_notAfter(ca.certificate.get())) <= 0) {
        return Result::Fail("--ca-cert: " + certificateName +
                            " has expired; make a new CA and install it on the clients");
    }
    const int type = EVP_PKEY_get_base_id(ca.key.get());
    if (type != EVP_PKEY_EC && type != EVP_PKEY_RSA) {
        return Result::Fail("--ca-key: " + keyName + " is neither an ECDSA nor an RSA key");
    }
    if (X509_check_private_key(ca.certificate.get(), ca.key.get()) != 1) {
        // Empties this thread's OpenSSL error queue, so that a later failure does not report this
        // mismatch.
        ERR_clear_error();
        return Result::Fail("--ca-key: " + keyName + " is not the key of the CA certificate " + certificateName +
                            "; give the key made with it");
    }
    return ca;
}

} // namespace blockpage::server::tls
