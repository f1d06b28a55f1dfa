// Loading the operator's CA: the key file's guard and every way the pair can be wrong, each refused in one line
// that names the file and the fix.
#include "tls_test_support.h"

#include <server/tls/ca_maker.h>
#include <server/tls/certificate_authority.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <ctime>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace blockpage::server::tls {
namespace {

using testing::TemporaryFolder;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A CA certificate over the key whose end was yesterday.
std::string ExpiredCaPem(EVP_PKEY* key) {
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("expired"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    std::time_t start = std::time(nullptr) - 10 * 86400;
    std::time_t end = std::time(nullptr) - 86400;
    X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, 0, &start);
    X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, 0, &end);
    X509_set_pubkey(certificate.get(), key);
    ExtensionPtr constraints(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE"));
    X509_add_ext(certificate.get(), constraints.get(), -1);
    X509_sign(certificate.get(), key, EVP_sha256());
    return CertificatePem(certificate.get());
}

struct LoadCase {
    const char* what;
    // Changes the good CA in the folder (ca.crt, ca.key) into the case; returns the files to load.
    std::function<testing::CaFiles(const TemporaryFolder&, const testing::CaFiles&)> make;
    std::vector<std::string> said; // parts of the one line of refusal; empty: the CA loads
};

TEST(CertificateAuthority, TheKeyIsGuardedAndThePairChecked) {
    using Files = testing::CaFiles;
    const auto chmodKey = [](unsigned mode) {
        return [mode](const TemporaryFolder&, const Files& files) {
            ::chmod(files.key.c_str(), mode);
            return files;
        };
    };
    const LoadCase cases[] = {
        {"a key for its owner alone", [](const TemporaryFolder&, const Files& files) { return files; }, {}},
        {"a key read-only for its owner", chmodKey(0400), {}},
        {"a key anyone can read", chmodKey(0644), {"--ca-key", "ca.key'", "group or others", "0644", "chmod 600 '"}},
        {"a key its group can read", chmodKey(0640), {"--ca-key", "group or others", "0640", "chmod 600"}},
        {"a key others can read", chmodKey(0604), {"group or others", "0604"}},
        {"a key its group can write", chmodKey(0620), {"group or others", "0620"}},
        {"a link to a key for its owner alone",
         [](const TemporaryFolder& folder, const Files& files) {
             std::filesystem::create_symlink(files.key, folder.Path() / "link.key");
             return Files{files.certificate, folder.Path() / "link.key"};
         },
         {}},
        {"a folder as the key",
         [](const TemporaryFolder& folder, const Files& files) {
             std::filesystem::create_directory(folder.Path() / "keys");
             ::chmod((folder.Path() / "keys").c_str(), 0700);
             return Files{files.certificate, folder.Path() / "keys"};
         },
         {"--ca-key", "keys' is not a regular file"}},
        {"a FIFO as the key (not waited on)",
         [](const TemporaryFolder& folder, const Files& files) {
             ::mkfifo((folder.Path() / "fifo").c_str(), 0600);
             return Files{files.certificate, folder.Path() / "fifo"};
         },
         {"fifo' is not a regular file"}},
        {"no key file",
         [](const TemporaryFolder& folder, const Files& files) {
             return Files{files.certificate, folder.Path() / "missing.key"};
         },
         {"--ca-key", "cannot read '", "missing.key'", "No such file"}},
        {"the certificate as the key",
         [](const TemporaryFolder& folder, const Files& files) {
             return Files{files.certificate, folder.Write("cert-as.key", ReadAll(files.certificate), 0600)};
         },
         {"--ca-key", "holds no unencrypted private key"}},
        {"an encrypted key (no pass phrase is asked for)",
         [](const TemporaryFolder& folder, const Files& files) {
             const auto made =
                 testing::RunCommand("openssl pkey -in '" + files.key.string() + "' -aes256 -passout pass:x -out '" +
                                     (folder.Path() / "locked.key").string() + "'");
             EXPECT_EQ(made.status, 0) << made.output;
             ::chmod((folder.Path() / "locked.key").c_str(), 0600);
             return Files{files.certificate, folder.Path() / "locked.key"};
         },
         {"holds no unencrypted private key"}},
        {"a key file over 1 MB",
         [](const TemporaryFolder& folder, const Files& files) {
             return Files{files.certificate, folder.Write("huge.key", std::string(1024 * 1024 + 1, 'A'), 0600)};
         },
         {"huge.key' is larger than 1 MB"}},
        {"the key of another CA",
         [](const TemporaryFolder& folder, const Files& files) {
             host::Result<MadeCa> other = MakeCa({});
             EXPECT_TRUE(other.Ok()) << other.Error();
             return Files{files.certificate, folder.Write("other.key", other.Value().keyPem, 0600)};
         },
         {"--ca-key", "other.key' is not the key of the CA certificate '", "ca.crt'"}},
        {"a certificate that is no CA",
         [](const TemporaryFolder& folder, const Files& files) {
             const auto made = testing::RunCommand("openssl req -x509 -new -key '" + files.key.string() +
                                                   "' -subj /CN=leaf -days 2 -addext "
                                                   "basicConstraints=critical,CA:FALSE -out '" +
                                                   (folder.Path() / "leaf.crt").string() + "'");
             EXPECT_EQ(made.status, 0) << made.output;
             return Files{folder.Path() / "leaf.crt", files.key};
         },
         {"--ca-cert", "leaf.crt' is no CA certificate", "blockpage ca create"}},
        {"an expired CA",
         [](const TemporaryFolder& folder, const Files& files) {
             const std::string text = ReadAll(files.key);
             BioPtr keyBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
             PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
             return Files{folder.Write("expired.crt", ExpiredCaPem(key.get()), 0644), files.key};
         },
         {"--ca-cert", "expired.crt' has expired"}},
        {"garbage as the certificate",
         [](const TemporaryFolder& folder, const Files& files) {
             return Files{folder.Write("garbage.crt", "-----BEGIN CERTIFICATE-----\nnot base64\n", 0644), files.key};
         },
         {"--ca-cert", "garbage.crt' holds no certificate"}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder folder;
        const testing::CaFiles files = c.make(folder, testing::WriteCa(folder));
        const host::Result<CertificateAuthority> loaded = LoadCertificateAuthority(files.certificate, files.key);
        EXPECT_EQ(loaded.Ok(), c.said.empty()) << loaded.Error();
        for (const std::string& part : c.said)
            EXPECT_NE(loaded.Error().find(part), std::string::npos) << "'" << part << "' not in: " << loaded.Error();
        // One line, and never the key's bytes.
        EXPECT_EQ(loaded.Error().find('\n'), std::string::npos) << loaded.Error();
        EXPECT_EQ(loaded.Error().find("PRIVATE KEY-----"), std::string::npos) << loaded.Error();
    }
}

} // namespace
} // namespace blockpage::server::tls
