#include "key_files.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blockpage::server::tls {

namespace {

constexpr std::size_t kFileLimit = 1024 * 1024;

std::string Name(const std::filesystem::path& file) {
    return "'" + file.string() + "'";
}

// The whole file, or why not. A key's access is checked on the opened file, so that what is checked is what
// is read.
host::Result<std::string> ReadBounded(const std::filesystem::path& file, const KeyAccess* access) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused below as no regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // A key root keeps for itself, met by the service's own user: say how the unit hands such a key over.
        const bool credential = file.string().rfind("/run/credentials/", 0) == 0;
        return host::Result<std::string>::Fail(
            "cannot read " + Name(file) + ": " + std::strerror(error) +
            (access && error == EACCES && !credential
                 ? "; under systemd, hand a key over as a credential (LoadCredential= of blockpage.service) and name "
                   "it under /run/credentials/blockpage.service/"
                 : ""));
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = "cannot read " + Name(file) + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = Name(file) + " is not a regular file; give the file itself";
    } else if (static_cast<std::size_t>(info.st_size) > kFileLimit) {
        problem = Name(file) + " is larger than 1 MB; it is no certificate or key file";
    } else if (access) {
        const mode_t others = *access == KeyAccess::kOwnerOnly ? (S_IRWXG | S_IRWXO) : S_IRWXO;
        if ((info.st_mode & others) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            problem = "the key file " + Name(file) + " can be read or written by " +
                      (*access == KeyAccess::kOwnerOnly ? "group or others" : "others") + " (mode " + mode +
                      "); make it the owner's alone: chmod " + (*access == KeyAccess::kOwnerOnly ? "600 " : "640 ") +
                      Name(file);
        }
    }
    std::string bytes;
    if (problem.empty()) {
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                problem = "cannot read " + Name(file) + ": " + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        // One byte more than its size was asked for: a file that grew while it was read is refused.
        if (problem.empty() && filled > static_cast<std::size_t>(info.st_size)) {
            problem = Name(file) + " changed while it was read";
        }
        bytes.resize(filled);
    }
    ::close(fd);
    if (!problem.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return host::Result<std::string>::Fail(problem);
    }
    return bytes;
}

} // namespace

host::Result<PkeyPtr> ReadPrivateKey(const std::filesystem::path& file, KeyAccess access) {
    host::Result<std::string> bytes = ReadBounded(file, &access);
    if (!bytes.Ok()) return host::Result<PkeyPtr>::Fail(bytes.Error());
    std::string& text = bytes.Value();
    // systemd gives a service a blank credential where the file a LoadCredential= names is missing (the unit's
    // SetCredential= default, so that a service without HTTPS starts with no key files).
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        const bool credential = file.string().rfind("/run/credentials/", 0) == 0;
        return host::Result<PkeyPtr>::Fail(
            Name(file) + " is empty" +
            (credential ? "; the file the unit's LoadCredential= names for it was missing when the service started"
                        : ""));
    }
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // No pass phrase is asked for: an encrypted key is refused rather than waiting on a terminal.
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(
                          bio.get(), nullptr, [](char*, int, int, void*) { return -1; }, nullptr)
                    : nullptr);
    ERR_clear_error();
    OPENSSL_cleanse(text.data(), text.size());
    if (!key) {
        return host::Result<PkeyPtr>::Fail(
            Name(file) + " holds no unencrypted private key in PEM form; give the key file (BEGIN PRIVATE KEY)");
    }
    return key;
}

host::Result<std::string> ReadSecretFile(const std::filesystem::path& file, KeyAccess access) {
    return ReadBounded(file, &access);
}

host::Result<std::vector<X509Ptr>> ReadCertificates(const std::filesystem::path& file) {
    using Result = host::Result<std::vector<X509Ptr>>;
    host::Result<std::string> bytes = ReadBounded(file, nullptr);
    if (!bytes.Ok()) return Result::Fail(bytes.Error());
    BioPtr bio(BIO_new_mem_buf(bytes.Value().data(), static_cast<int>(bytes.Value().size())));
    std::vector<X509Ptr> chain;
    while (bio) {
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        chain.push_back(std::move(certificate));
    }
    // The end of the file reads as "no start line"; anything else is a damaged certificate.
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (chain.empty() || (ERR_GET_REASON(error) != PEM_R_NO_START_LINE && error != 0)) {
        return Result::Fail(Name(file) + " holds no certificate in PEM form (BEGIN CERTIFICATE)" +
                            (chain.empty() ? "" : " after its first certificates"));
    }
    return chain;
}

} // namespace blockpage::server::tls
