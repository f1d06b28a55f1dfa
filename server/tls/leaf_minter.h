// Certificates for the names clients ask for, signed by the operator's CA during the handshake. All of them
// carry one ECDSA P-256 key made at start, so that a new name costs one signature and never a key generation.
#pragma once

#include "certificate_authority.h"
#include <blockpage_host/result.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace blockpage::server::tls {

class LeafMinter {
public:
    // The longest validity of a leaf (what browsers accept of a certificate), and how far back it starts, so
    // that a client whose clock is a little behind accepts it too.
    static constexpr auto kValidity = std::chrono::hours(24 * 397);
    static constexpr auto kBackdating = std::chrono::hours(1);

    // Makes the shared leaf key and the extensions every leaf carries.
    static host::Result<LeafMinter> Make(CertificateAuthority ca);

    // A certificate whose only subjectAltName is the host name (checked by CheckHostName), or null when OpenSSL
    // fails. Safe to call from any thread at once.
    X509Ptr ForHostName(std::string_view hostName) const;
    // A certificate whose only subjectAltName is the IP address (its text, IPv4 or IPv6), or null.
    X509Ptr ForAddress(std::string_view address) const;

    EVP_PKEY* LeafKey() const noexcept { return leafKey_.get(); }
    X509* CaCertificate() const noexcept { return ca_.certificate.get(); }

private:
    LeafMinter() = default;
    X509Ptr Mint(std::string_view commonName, GENERAL_NAME* subjectAltName) const;

    CertificateAuthority ca_;
    PkeyPtr leafKey_;
    // The same in every leaf, made once: basicConstraints, keyUsage, extendedKeyUsage, both key identifiers.
    std::vector<ExtensionPtr> extensions_;
};

} // namespace blockpage::server::tls
