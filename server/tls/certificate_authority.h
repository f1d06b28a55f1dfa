// The operator's CA for minting: its certificate and key, loaded from files and checked to belong together.
#pragma once

#include "openssl_handles.h"
#include <blockpage_host/result.h>

#include <filesystem>

namespace blockpage::server::tls {

struct CertificateAuthority {
    X509Ptr certificate;
    PkeyPtr key;
};

// Loads --ca-cert and --ca-key. Refused, naming the file and the fix: a key file that group or others can
// read or that is no regular file, a certificate that is no CA (basicConstraints CA:true, and keyCertSign when
// it has a key usage) or has expired, a key that is not the certificate's, a key that is neither ECDSA nor RSA.
host::Result<CertificateAuthority> LoadCertificateAuthority(const std::filesystem::path& certificateFile,
                                                            const std::filesystem::path& keyFile);

} // namespace blockpage::server::tls
