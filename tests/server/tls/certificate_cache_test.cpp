// The shared certificate cache: its bound, which name a full set gives up, and readers racing a writer.
#include <server/tls/certificate_cache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace blockpage::server::tls {
namespace {

// A certificate that only carries its name, enough to tell which one the cache gave back.
X509Ptr Named(const std::string& name) {
    X509Ptr certificate(X509_new());
    X509_NAME_add_entry_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()), -1,
                               0);
    return certificate;
}

std::string NameOf(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    return name;
}

TEST(CertificateCache, ACapacityRoundsUpToWholeSets) {
    EXPECT_EQ(CertificateCache(1).Capacity(), 8u);
    EXPECT_EQ(CertificateCache(8).Capacity(), 8u);
    EXPECT_EQ(CertificateCache(9).Capacity(), 16u);
    EXPECT_EQ(CertificateCache(0).Capacity(), 8u);
}

// With one set of 8, every name lands in it: the ninth name replaces the first, the tenth the second.
TEST(CertificateCache, AFullSetGivesUpTheNameKeptLongest) {
    CertificateCache cache(8);
    for (int i = 1; i <= 8; ++i)
        cache.Insert("n" + std::to_string(i) + ".example", Named("n" + std::to_string(i)));
    for (int i = 1; i <= 8; ++i)
        EXPECT_TRUE(cache.Find("n" + std::to_string(i) + ".example")) << i;
    cache.Find("n1.example"); // being read does not keep a name: the order is the order of arrival
    cache.Insert("n9.example", Named("n9"));
    EXPECT_FALSE(cache.Find("n1.example"));
    EXPECT_TRUE(cache.Find("n2.example"));
    EXPECT_TRUE(cache.Find("n9.example"));
    cache.Insert("n10.example", Named("n10"));
    EXPECT_FALSE(cache.Find("n2.example"));
    EXPECT_TRUE(cache.Find("n3.example"));
    EXPECT_FALSE(cache.Find("never.example"));
}

TEST(CertificateCache, ANameMintedTwiceKeepsTheFirstCertificate) {
    CertificateCache cache(64);
    const X509Ptr first = cache.Insert("race.example", Named("first"));
    const X509Ptr second = cache.Insert("race.example", Named("second"));
    EXPECT_EQ(NameOf(first.get()), "first");
    EXPECT_EQ(NameOf(second.get()), "first");
    EXPECT_EQ(NameOf(cache.Find("race.example").get()), "first");
}

// A flood of new names keeps at most the capacity and the few replaced ones not yet freed.
TEST(CertificateCache, AFloodOfNamesStaysWithinTheBound) {
    CertificateCache cache(100);
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "flood" + std::to_string(i) + ".example";
        cache.Insert(name, Named(name));
        ASSERT_LE(cache.Held(), cache.Capacity() + 64) << i;
    }
}

// Readers on several threads while a writer replaces names all the time: each certificate found is the one of its
// name, and none is freed while it is read (AddressSanitizer would see it).
TEST(CertificateCache, ReadersRacingAWriterGetTheirNamesCertificate) {
    CertificateCache cache(32);
    constexpr int kNames = 200;
    std::atomic<bool> done{false};
    std::atomic<long> found{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
                const std::string name = "n" + std::to_string((i * 7 + t) % kNames);
                if (const X509Ptr certificate = cache.Find(name)) {
                    found.fetch_add(1, std::memory_order_relaxed);
                    if (NameOf(certificate.get()) != name) wrong.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (int round = 0; round < 50000; ++round) {
        const std::string name = "n" + std::to_string(round % kNames);
        cache.Insert(name, Named(name));
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(found.load(), 0);
    EXPECT_LE(cache.Held(), cache.Capacity() + 64);
}

} // namespace
} // namespace blockpage::server::tls
