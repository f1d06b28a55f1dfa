// The certificates minted for names and addresses, read back with OpenSSL and checked by `openssl verify`
// against the CA, as a client would.
#include "tls_test_support.h"

#include <server/tls/leaf_minter.h>

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace blockpage::server::tls {
namespace {

using testing::CaFiles;
using testing::RunCommand;
using testing::TemporaryFolder;

// Mints leaves from a CA written to a temporary folder and judges them two ways: OpenSSL's
// functions read single fields back, and the openssl command verifies the leaf against the CA.
// MinterFor loads the CA files and moves the authority into a LeafMinter, throwing on either
// failure so that no test runs with a half-built one. AltNames, Critical, CommonName and FromNow
// turn parts of a certificate into plain values to compare. The fixture holds one CA and one
// minter for each test, and the tests that need another kind of CA build their own.
LeafMinter MinterFor(const CaFiles& files) {
    host::Result<CertificateAuthority> ca = LoadCertificateAuthority(files.certificate, files.key);
    if (!ca.Ok()) throw std::runtime_error(ca.Error());
    host::Result<LeafMinter> minter = LeafMinter::Make(std::move(ca.Value()));
    if (!minter.Ok()) throw std::runtime_error(minter.Error());
    return std::move(minter.Value());
}

std::string Text(const ASN1_STRING* text) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
}

// The subjectAltNames as "DNS:name" and "IP:bytes-in-hex".
std::vector<std::string> AltNames(X509* certificate) {
    std::vector<std::string> names;
    // X509_get_ext_d2i returns a new list that the caller has to free. It returns null when the
    // extension is absent or cannot be parsed; the loop condition tests for that, and the result
    // is then an empty vector.
    GeneralNamesPtr all(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; all && i < sk_GENERAL_NAME_num(all.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(all.get(), i);
        if (name->type == GEN_DNS) names.push_back("DNS:" + Text(name->d.dNSName));
        if (name->type == GEN_IPADD) {
            std::string hex = "IP:";
            for (const char byte : Text(name->d.iPAddress)) {
                char pair[3];
                // The cast keeps a byte such as c0 from being widened as a negative number to
                // ffffffc0, of which the three-byte buffer would keep only "ff".
                std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
                hex += pair;
            }
            names.push_back(hex);
        }
    }
    return names;
}

// False for an extension that is absent (the index is -1) as well as for one that is present but
// not critical. A test that expects false therefore has to check the extension's content
// separately.
bool Critical(X509* certificate, int nid) {
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, index)) == 1;
}

// Without a common name the zeroed buffer stays as it is, so the result is an empty string. A name
// longer than 255 bytes would be cut.
std::string CommonName(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return name;
}

// Seconds from now to the time (negative: in the past).
long long FromNow(const ASN1_TIME* time) {
    int days = 0;
    int seconds = 0;
    // A null start time means now. Days and seconds come back with the same sign, so the sum also
    // holds for the past: an hour ago is 0 days and -3600 seconds.
    ASN1_TIME_diff(&days, &seconds, nullptr, time);
    return static_cast<long long>(days) * 86400 + seconds;
}

class LeafMinterTest : public ::testing::Test {
protected:
    // Members are built in the order written, and the order matters: the files need the folder,
    // and both the minter and the CA certificate need the files.
    TemporaryFolder folder;
    CaFiles files = testing::WriteCa(folder);
    LeafMinter minter = MinterFor(files);
    X509Ptr ca = testing::ReadPemCertificate(files.certificate);

    // `openssl verify` of the leaf against the CA with the given check (-verify_hostname NAME, -verify_ip ADDR).
    testing::CommandResult Verify(X509* leaf, const std::string& check) {
        const auto file = folder.Write("leaf.pem", CertificatePem(leaf), 0644);
        // -x509_strict adds checks that OpenSSL otherwise leaves out, and -purpose sslserver
        // demands that the leaf may be used by a TLS server. Status 0 means that the chain, the
        // purpose and the extra check all passed.
        return RunCommand("openssl verify -CAfile '" + files.certificate.string() +
                          "' -purpose sslserver -x509_strict " + check + " '" + file.string() + "'");
    }
};

TEST_F(LeafMinterTest, ANameGetsItsOnlyAltNameAndEveryFieldAClientChecks) {
    const X509Ptr leaf = minter.ForHostName("blocked.example");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(AltNames(leaf.get()), std::vector<std::string>{"DNS:blocked.example"});
    EXPECT_EQ(CommonName(leaf.get()), "blocked.example");
    // A verifier finds the issuer by this name, so it has to equal the CA's subject exactly.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(ca.get())), 0);
    EXPECT_EQ(X509_get_version(leaf.get()), X509_VERSION_3);

    // From an hour back, for 397 days.
    EXPECT_NEAR(FromNow(X509_get0_notBefore(leaf.get())), -3600, 120);
    // The 397 days count from the backdated start, so the end lies 397 * 86400 - 3600 = 34297200
    // seconds from now. The 120 seconds of tolerance cover the time between minting and this
    // check.
    EXPECT_NEAR(FromNow(X509_get0_notAfter(leaf.get())), 397LL * 86400 - 3600, 120);

    // CA:false, digitalSignature and serverAuth only.
    EXPECT_TRUE(Critical(leaf.get(), NID_basic_constraints));
    EXPECT_EQ(X509_check_ca(leaf.get()), 0);
    EXPECT_TRUE(Critical(leaf.get(), NID_key_usage));
    // Compared for equality and not by testing a bit, so that an additional usage fails the test
    // too.
    EXPECT_EQ(X509_get_key_usage(leaf.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_get_extended_key_usage(leaf.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
    EXPECT_FALSE(Critical(leaf.get(), NID_subject_alt_name));

    // The key identifiers link the leaf's key and the CA's.
    const ASN1_OCTET_STRING* subjectKey = X509_get0_subject_key_id(leaf.get());
    ASSERT_NE(subjectKey, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // The subject key identifier is expected to be the SHA-1 digest of the public key, 20 bytes,
    // so it can be computed again here from the leaf alone.
    ASSERT_EQ(X509_pubkey_digest(leaf.get(), EVP_sha1(), digest, &size), 1);
    EXPECT_EQ(Text(subjectKey), std::string(reinterpret_cast<char*>(digest), size));
    ASSERT_NE(X509_get0_authority_key_id(leaf.get()), nullptr);
    EXPECT_EQ(Text(X509_get0_authority_key_id(leaf.get())), Text(X509_get0_subject_key_id(ca.get())));

    // Signed SHA-256 by the CA, over the shared P-256 key.
    EXPECT_EQ(X509_get_signature_nid(leaf.get()), NID_ecdsa_with_SHA256);
    // Checks the signature by itself, apart from names, dates and extensions, which the command
    // below takes into account.
    EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
    EVP_PKEY* key = X509_get0_pubkey(leaf.get());
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
    char curve[64] = {};
    EVP_PKEY_get_group_name(key, curve, sizeof curve, nullptr);
    EXPECT_STREQ(curve, "prime256v1");
    // EVP_PKEY_eq also returns negative values, for keys of different types for example, so the
    // result is compared with 1 and not taken as true or false.
    EXPECT_EQ(EVP_PKEY_eq(key, minter.LeafKey()), 1);

    const auto verified = Verify(leaf.get(), "-verify_hostname blocked.example");
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The counterpart to the check above: it shows that the command really looks at the name and
    // does not accept the leaf for just any host.
    EXPECT_NE(Verify(leaf.get(), "-verify_hostname other.example").status, 0);

    const auto file = folder.Write("text.pem", CertificatePem(leaf.get()), 0644);
    const auto text = RunCommand("openssl x509 -noout -text -in '" + file.string() + "'");
    ASSERT_EQ(text.status, 0) << text.output;
    for (const char* shown : {"DNS:blocked.example", "CA:FALSE", "TLS Web Server Authentication", "Digital Signature",
                              "ecdsa-with-SHA256", "Public-Key: (256 bit)", "NIST CURVE: P-256",
                              "X509v3 Subject Key Identifier", "X509v3 Authority Key Identifier"})
        EXPECT_NE(text.output.find(shown), std::string::npos) << shown << " not in\n" << text.output;
}

// A CA named like a host: the leaf for that host names it in its subjectAltName (critical, the subject being
// empty) and never has the CA's subject, which would make clients take it for the CA's own certificate.
TEST(LeafMinterOfACaNamedLikeAHost, NoLeafHasItsIssuersSubject) {
    const TemporaryFolder folder;
    const CaFiles files = testing::WriteCa(folder, "ca.corp.example");
    const LeafMinter minter = MinterFor(files);
    const X509Ptr ca = testing::ReadPemCertificate(files.certificate);
    struct NameCase {
        const char* name;
        const char* commonName; // empty: an empty subject
    };
    // The first name equals the one the CA was made with, so its leaf has to do without a common
    // name. The second is an ordinary host in the same domain and keeps its own.
    for (const NameCase& c : {NameCase{"ca.corp.example", ""}, NameCase{"www.corp.example", "www.corp.example"}}) {
        SCOPED_TRACE(c.name);
        const X509Ptr leaf = minter.ForHostName(c.name);
        ASSERT_TRUE(leaf);
        EXPECT_NE(X509_NAME_cmp(X509_get_subject_name(leaf.get()), X509_get_subject_name(ca.get())), 0);
        EXPECT_EQ(CommonName(leaf.get()), c.commonName);
        // One line for both cases: the alternative name is critical exactly when the row expects
        // an empty common name.
        EXPECT_EQ(Critical(leaf.get(), NID_subject_alt_name), std::string(c.commonName).empty());
        EXPECT_EQ(AltNames(leaf.get()), std::vector<std::string>{std::string("DNS:") + c.name});
        const auto file = folder.Write("leaf.pem", CertificatePem(leaf.get()), 0644);
        const auto verified =
            RunCommand("openssl verify -CAfile '" + files.certificate.string() +
                       "' -purpose sslserver -x509_strict -verify_hostname " + c.name + " '" + file.string() + "'");
        EXPECT_EQ(verified.status, 0) << verified.output;
    }
}

TEST_F(LeafMinterTest, SerialsAre128RandomBitsAndTheKeyIsShared) {
    // The minter is asked twice for the same name and makes a new certificate each time; it does
    // not hand back the earlier one.
    const X509Ptr first = minter.ForHostName("same.example");
    const X509Ptr second = minter.ForHostName("same.example");
    ASSERT_TRUE(first && second);
    BignumPtr a(ASN1_INTEGER_to_BN(X509_get0_serialNumber(first.get()), nullptr));
    BignumPtr b(ASN1_INTEGER_to_BN(X509_get0_serialNumber(second.get()), nullptr));
    // The upper limit is exact, while the length below it varies by chance: a serial whose top
    // three bits are zero counts as 125 bits.
    EXPECT_LE(BN_num_bits(a.get()), 128);
    EXPECT_GT(BN_num_bits(a.get()), 96); // 2^-32 chance of a false alarm
    EXPECT_FALSE(BN_is_negative(a.get()));
    // Issuer and serial together identify a certificate, so two leaves of one CA must differ here
    // even when they are for the same name.
    EXPECT_NE(BN_cmp(a.get(), b.get()), 0);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(first.get()), X509_get0_pubkey(second.get())), 1);
}

TEST_F(LeafMinterTest, AddressesGetAnIpAltName) {
    struct AddressCase {
        const char* address;
        const char* altName;
    };
    for (const AddressCase& c :
         {AddressCase{"127.0.0.1", "IP:7f000001"}, AddressCase{"::1", "IP:00000000000000000000000000000001"},
          AddressCase{"192.0.2.200", "IP:c00002c8"}}) {
        SCOPED_TRACE(c.address);
        const X509Ptr leaf = minter.ForAddress(c.address);
        ASSERT_TRUE(leaf);
        EXPECT_EQ(AltNames(leaf.get()), std::vector<std::string>{c.altName});
        const auto verified = Verify(leaf.get(), std::string("-verify_ip ") + c.address);
        EXPECT_EQ(verified.status, 0) << verified.output;
    }
    // Text that does not parse as an address gives an empty pointer, not a certificate without a
    // name.
    EXPECT_FALSE(minter.ForAddress("not-an-address"));
    EXPECT_FALSE(minter.ForAddress(""));
}

TEST_F(LeafMinterTest, ANameTooLongForTheCommonNameLeavesTheSubjectEmptyAndTheAltNameCritical) {
    // 63 + 1 + 63 + 8 = 135 characters. Each label keeps to the DNS limit of 63, so the host name
    // is valid, but X.509 allows a common name 64 characters at most.
    const std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + ".example";
    const X509Ptr leaf = minter.ForHostName(name);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(leaf.get())), 0);
    EXPECT_TRUE(Critical(leaf.get(), NID_subject_alt_name));
    EXPECT_EQ(AltNames(leaf.get()), std::vector<std::string>{"DNS:" + name});
    const auto verified = Verify(leaf.get(), "-verify_hostname " + name);
    EXPECT_EQ(verified.status, 0) << verified.output;
}

// An RSA CA whose own end comes before 397 days: the leaf is signed SHA-256 with RSA and ends with the CA.
TEST(LeafMinterRsa, ALeafNeverOutlivesItsCa) {
    TemporaryFolder folder;
    // -nodes writes the key without a passphrase, so nothing has to be typed in, and the umask
    // leaves the files readable by their owner only.
    const auto made = RunCommand(
        "cd '" + folder.Path().string() +
        "' && umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
        "-subj '/CN=rsa test CA' -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign'");
    ASSERT_EQ(made.status, 0) << made.output;
    const CaFiles files{folder.Path() / "ca.crt", folder.Path() / "ca.key"};
    LeafMinter minter = MinterFor(files);
    const X509Ptr leaf = minter.ForHostName("rsa.example");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(X509_get_signature_nid(leaf.get()), NID_sha256WithRSAEncryption);
    const X509Ptr ca = testing::ReadPemCertificate(files.certificate);
    // The CA ends after 30 days, well before the leaf's usual 397, so both ends must be the same
    // to the second. ASN1_TIME_compare returns 0 for equal times.
    EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(leaf.get()), X509_get0_notAfter(ca.get())), 0);
    const auto file = folder.Write("leaf.pem", CertificatePem(leaf.get()), 0644);
    const auto verified = RunCommand("openssl verify -CAfile '" + files.certificate.string() +
                                     "' -purpose sslserver -verify_hostname rsa.example '" + file.string() + "'");
    EXPECT_EQ(verified.status, 0) << verified.output;
}

} // namespace
} // namespace blockpage::server::tls
