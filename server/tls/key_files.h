// Reading the certificate and key files the operator gives: each read whole and bounded, a key file only when it
// is a regular file that others cannot read. A key's bytes are wiped once parsed; no message holds them.
#pragma once

#include "openssl_handles.h"
#include <blockpage_host/result.h>

#include <filesystem>
#include <string>
#include <vector>

namespace blockpage::server::tls {

// Who besides the owner may have access to a key file. A CA key signs for every name, so it is the owner's alone;
// a server key may be shared with a group (Debian keeps such keys 0640 root:ssl-cert).
enum class KeyAccess { kOwnerOnly, kOwnerAndGroup };

// The private key in a PEM file, refused (naming the file and the fix) when the file is no regular file, can be
// read or written by those the access rule leaves out, is over 1 MB or holds no key.
host::Result<PkeyPtr> ReadPrivateKey(const std::filesystem::path& file, KeyAccess access);

// The bytes of a secret file of another form (a pass key), refused as ReadPrivateKey refuses a key file; the caller
// parses them and wipes them (OPENSSL_cleanse).
host::Result<std::string> ReadSecretFile(const std::filesystem::path& file, KeyAccess access);

// The certificates of a PEM file, in order (a chain: the first is the certificate, then its issuers).
host::Result<std::vector<X509Ptr>> ReadCertificates(const std::filesystem::path& file);

} // namespace blockpage::server::tls
