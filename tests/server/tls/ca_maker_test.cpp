// The CA that `blockpage ca create` makes, read back with OpenSSL and used to sign as the server does.
#include "tls_test_support.h"

#include <server/tls/ca_maker.h>
#include <server/tls/certificate_authority.h>
#include <server/tls/leaf_minter.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>

namespace blockpage::server::tls {
namespace {

TEST(CaMaker, ACaForServerCertificatesOnly) {
    CaRequest request;
    request.name = "Example School filter CA";
    request.days = 30;
    host::Result<MadeCa> made = MakeCa(request);
    ASSERT_TRUE(made.Ok()) << made.Error();
    const X509Ptr ca = testing::ParsePemCertificate(made.Value().certificatePem);
    ASSERT_TRUE(ca);

    char name[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(ca.get()), NID_commonName, name, sizeof name);
    EXPECT_STREQ(name, "Example School filter CA");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(ca.get()), X509_get_issuer_name(ca.get())), 0);
    EXPECT_EQ(X509_verify(ca.get(), X509_get0_pubkey(ca.get())), 1);
    EXPECT_EQ(X509_get_signature_nid(ca.get()), NID_ecdsa_with_SHA256);
    char curve[64] = {};
    EVP_PKEY_get_group_name(X509_get0_pubkey(ca.get()), curve, sizeof curve, nullptr);
    EXPECT_STREQ(curve, "prime256v1");

    // CA:true with pathlen 0, both critical extensions as RFC 5280 asks of a CA.
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_get_pathlen(ca.get()), 0);
    EXPECT_EQ(X509_get_key_usage(ca.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    for (const int nid : {NID_basic_constraints, NID_key_usage}) {
        const int index = X509_get_ext_by_NID(ca.get(), nid, -1);
        ASSERT_GE(index, 0);
        EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(ca.get(), index)), 1);
    }
    EXPECT_NE(X509_get0_subject_key_id(ca.get()), nullptr);

    int days = 0;
    int seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(ca.get()), X509_get0_notAfter(ca.get()));
    EXPECT_EQ(days, 30);
    EXPECT_EQ(seconds, 0);

    // The key is the certificate's, in PKCS #8.
    EXPECT_EQ(made.Value().keyPem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    BioPtr bio(BIO_new_mem_buf(made.Value().keyPem.data(), static_cast<int>(made.Value().keyPem.size())));
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_check_private_key(ca.get(), key.get()), 1);

    // The server loads and signs with it, and `openssl verify` accepts the CA on its own and a leaf below it.
    testing::TemporaryFolder folder;
    const auto certificate = folder.Write("ca.crt", made.Value().certificatePem, 0644);
    const auto keyFile = folder.Write("ca.key", made.Value().keyPem, 0600);
    host::Result<CertificateAuthority> loaded = LoadCertificateAuthority(certificate, keyFile);
    ASSERT_TRUE(loaded.Ok()) << loaded.Error();
    host::Result<LeafMinter> minter = LeafMinter::Make(std::move(loaded.Value()));
    ASSERT_TRUE(minter.Ok());
    const auto leaf = folder.Write("leaf.pem", CertificatePem(minter.Value().ForHostName("a.example").get()), 0644);
    const auto verified = testing::RunCommand("openssl verify -x509_strict -CAfile '" + certificate.string() + "' '" +
                                              certificate.string() + "' '" + leaf.string() + "'");
    EXPECT_EQ(verified.status, 0) << verified.output;
    const auto text = testing::RunCommand("openssl x509 -noout -text -in '" + certificate.string() + "'");
    EXPECT_NE(text.output.find("CA:TRUE, pathlen:0"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Certificate Sign, CRL Sign"), std::string::npos) << text.output;
}

TEST(CaMaker, NamesAndDaysOutOfRangeAreRefused) {
    struct RequestCase {
        std::string name;
        int days;
        const char* said; // empty: made
    };
    const RequestCase cases[] = {
        {"blockpage local CA", 1, ""},
        {std::string(64, 'n'), CaRequest::kMaxDays, ""},
        {"", 10, "--name"},
        {std::string(65, 'n'), 10, "--name"},
        {"line\nbreak", 10, "--name"},
        {"ok", 0, "--days"},
        {"ok", -5, "--days"},
        {"ok", CaRequest::kMaxDays + 1, "--days"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.days));
        const host::Result<MadeCa> made = MakeCa({c.name, c.days});
        EXPECT_EQ(made.Ok(), std::string(c.said).empty());
        EXPECT_NE(made.Error().find(c.said), std::string::npos);
    }
}

} // namespace
} // namespace blockpage::server::tls
