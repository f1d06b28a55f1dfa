// A CA made only for block pages (blockpage ca create): an ECDSA P-256 key and its self-signed certificate that
// may sign server certificates and nothing below them (basicConstraints CA:true, pathlen 0; keyCertSign, cRLSign).
#pragma once

#include <blockpage_host/result.h>

#include <string>
#include <string_view>

namespace blockpage::server::tls {

struct CaRequest {
    static constexpr int kMaxDays = 36500;
    std::string name = "blockpage local CA"; // the subject's common name, 1-64 bytes of printable text
    int days = 3650;                         // 1 to kMaxDays, counted from an hour back
};

struct MadeCa {
    std::string certificatePem;
    std::string keyPem;      // PKCS #8, unencrypted: the caller writes it for its owner alone
    std::string fingerprint; // SHA-256 of the certificate, "AB:CD:...", to compare with what clients show
};

host::Result<MadeCa> MakeCa(const CaRequest& request);

} // namespace blockpage::server::tls
