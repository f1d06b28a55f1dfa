// The TLS client of the server benchmark (bench/server_bench.py), and the minting timer.
//
//   blockpage_tls_client handshakes HOST:PORT [--threads T] [--seconds S | --count N] [--name NAME |
//                        --random-names SUFFIX] [--path PATH] [--group GROUP]
//     New connections, each a full TLS 1.3 handshake (no resumption) with the name as SNI and a key share of the
//     group (default X25519: this machine's OpenSSL would offer P-384 first), then one GET of PATH
//     (Connection: close) read to its end. Prints one JSON line: the group, handshakes, failures, seconds, rate
//     and the handshake's and the whole connection's median and 99th percentile in microseconds.
//   blockpage_tls_client hold HOST:PORT --count N --stage half-open|idle [--name NAME] [--group GROUP]
//     Opens N connections and holds them: half-open (the ClientHello sent, the server's answer never read) or
//     idle (the handshake done, no request sent). Prints {"held": N} once all are, and closes them when standard
//     input ends.
//   blockpage_tls_client mint --ca-cert FILE --ca-key FILE [--count N]
//     Times the minting of a certificate for each of N random names, and finding it in the cache after.
#include <server/tls/certificate_cache.h>
#include <server/tls/leaf_minter.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using blockpage::server::tls::CertificateCache;
using blockpage::server::tls::LeafMinter;

struct Options {
    std::string mode;
    std::string host = "127.0.0.1";
    int port = 0;
    unsigned threads = 4;
    double seconds = 10;
    long count = 0;
    std::string name = "bench.example";
    std::string randomSuffix;
    std::string path = "/";
    std::string group = "X25519";
    std::string stage;
    std::string caCert;
    std::string caKey;
};

// Ends the process with status 2. Being noreturn, it lets callers go on without a return of their
// own; Mint uses it for failures at run time as well.
[[noreturn]] void Usage(const char* problem) {
    std::fprintf(stderr, "blockpage_tls_client: %s\n", problem);
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options options;
    if (argc < 2) Usage("expected 'handshakes HOST:PORT ...', 'hold HOST:PORT ...' or 'mint ...'");
    options.mode = argv[1];
    int i = 2;
    if (options.mode == "handshakes" || options.mode == "hold") {
        if (argc < 3) Usage("handshakes: expected HOST:PORT");
        const std::string target = argv[2];
        const std::size_t colon = target.rfind(':');
        if (colon == std::string::npos) Usage("handshakes: expected HOST:PORT");
        options.host = target.substr(0, colon);
        options.port = std::atoi(target.c_str() + colon + 1);
        i = 3;
    } else if (options.mode != "mint") {
        Usage("expected 'handshakes', 'hold' or 'mint'");
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) Usage("an option lacks its value");
        const char* value = argv[++i];
        if (option == "--threads")
            options.threads = static_cast<unsigned>(std::max(1, std::atoi(value)));
        else if (option == "--seconds")
            options.seconds = std::atof(value);
        else if (option == "--count")
            options.count = std::atol(value);
        else if (option == "--name")
            options.name = value;
        else if (option == "--random-names")
            options.randomSuffix = value;
        else if (option == "--path")
            options.path = value;
        else if (option == "--group")
            options.group = value;
        else if (option == "--stage")
            options.stage = value;
        else if (option == "--ca-cert")
            options.caCert = value;
        else if (option == "--ca-key")
            options.caKey = value;
        else
            Usage(("unknown option " + option).c_str());
    }
    return options;
}

// Eight random bytes make a label of "r" and 16 hex digits; with the dot that is 18 characters,
// well within the buffer. A repeat is so unlikely that each call can be taken to give a new name.
std::string RandomName(const std::string& suffix) {
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    char name[32];
    std::snprintf(name, sizeof name, "r%02x%02x%02x%02x%02x%02x%02x%02x.", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5], bytes[6], bytes[7]);
    return name + suffix;
}

// Reorders the caller's vector, as nth_element sorts only far enough to put the wanted value in
// its place. With 10 values, 0.99 gives index 9, the largest, and 0.5 gives index 5. The min keeps
// a fraction of 1 inside the vector, and an empty vector yields 0. The unit is that of the input.
double Percentile(std::vector<std::uint32_t>& values, double fraction) {
    if (values.empty()) return 0;
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

// 32 bits of microseconds last for about 71 minutes, far longer than one connection should take.
std::uint32_t Micros(Clock::duration time) {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(time).count());
}

// Each thread fills its own, so no lock is needed. A connection that fails after its handshake is
// counted both in handshake and in failures, so the two can add up to more than the attempts.
struct ThreadResult {
    std::vector<std::uint32_t> handshake;
    std::vector<std::uint32_t> whole;
    long failures = 0;
};

// One connection: connect, handshake, one request read to its end. False on any failure.
bool OneConnection(SSL_CTX* context, const Options& options, const sockaddr_in& address, ThreadResult& result) {
    // The clock starts before the socket exists, so the handshake time includes the TCP connect
    // and the creation of the SSL object.
    const Clock::time_point start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Turns off Nagle's algorithm, so that small handshake messages and the request are sent at
    // once and do not wait for acknowledgements.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = false;
    SSL* ssl = nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ssl = SSL_new(context);
        const std::string name = options.randomSuffix.empty() ? options.name : RandomName(options.randomSuffix);
        // Must come before SSL_connect, because the name travels in the first message of the
        // client. The same name goes into the Host header below.
        SSL_set_tlsext_host_name(ssl, name.c_str());
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            result.handshake.push_back(Micros(Clock::now() - start));
            // "Connection: close" asks the server to end the connection after its answer. The read
            // loop relies on that, for it parses no length and stops only when SSL_read returns no
            // more data.
            const std::string request =
                "GET " + options.path + " HTTP/1.1\r\nHost: " + name +
                "\r\nAccept: text/html\r\nSec-Fetch-Dest: document\r\nConnection: close\r\n\r\n";
            if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
                char buffer[16384];
                long got = 0;
                int read;
                while ((read = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                    got += read;
                // At least one byte of an answer is required; the status line is not looked at.
                ok = got > 0;
            }
        }
    }
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
    // close has to follow. ssl is still null when the TCP connect failed.
    if (ssl) SSL_free(ssl);
    ::close(fd);
    // OpenSSL keeps its errors in a queue per thread. Entries of a failed connection would
    // otherwise stay and be mistaken for errors of the next one.
    ERR_clear_error();
    // Taken after the clean-up, so the whole time includes freeing the SSL object and closing the
    // socket.
    if (ok) result.whole.push_back(Micros(Clock::now() - start));
    return ok;
}

// A TLS 1.3 client context offering only the group asked for, without resumption.
SSL_CTX* ClientContext(const Options& options) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    if (SSL_CTX_set1_groups_list(context, options.group.c_str()) != 1) Usage("--group: unknown group");
    return context;
}

sockaddr_in Address(const Options& options) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    if (::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1) Usage("HOST is no IPv4 address");
    return address;
}

int Hold(const Options& options) {
    if (options.count <= 0 || (options.stage != "half-open" && options.stage != "idle"))
        Usage("hold: expected --count N and --stage half-open|idle");
    SSL_CTX* context = ClientContext(options);
    const sockaddr_in address = Address(options);
    std::vector<std::pair<int, SSL*>> held;
    for (long i = 0; i < options.count; ++i) {
        // A connection the server refuses ends the holding: what was held is said.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        SSL* ssl = SSL_new(context);
        SSL_set_tlsext_host_name(ssl, options.name.c_str());
        bool ok = true;
        if (options.stage == "half-open") {
            // The ClientHello is made into memory and sent; the server's answer is never read.
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
            ok = SSL_connect(ssl) != 1;
            char* hello = nullptr;
            const long size = BIO_get_mem_data(out, &hello);
            ok = ok && size > 0 && ::send(fd, hello, static_cast<std::size_t>(size), MSG_NOSIGNAL) == size;
        } else {
            SSL_set_fd(ssl, fd);
            ok = SSL_connect(ssl) == 1;
        }
        if (!ok) {
            SSL_free(ssl);
            ::close(fd);
            break;
        }
        held.emplace_back(fd, ssl);
    }
    std::printf("{\"group\": \"%s\", \"stage\": \"%s\", \"held\": %zu}\n", options.group.c_str(), options.stage.c_str(),
                held.size());
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    for (auto& [fd, ssl] : held) {
        SSL_free(ssl);
        ::close(fd);
    }
    SSL_CTX_free(context);
    return 0;
}

int Handshakes(const Options& options) {
    SSL_CTX* context = ClientContext(options);
    const sockaddr_in address = Address(options);

    std::vector<ThreadResult> results(options.threads);
    std::atomic<long> left{options.count > 0 ? options.count : -1};
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < options.threads; ++t) {
        threads.emplace_back([&, t] {
            ThreadResult& result = results[t];
            for (;;) {
                if (options.count > 0) {
                    if (left.fetch_sub(1) <= 0) break;
                } else if (Clock::now() >= end) {
                    break;
                }
                if (!OneConnection(context, options, address, result)) ++result.failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ThreadResult all;
    for (ThreadResult& result : results) {
        all.handshake.insert(all.handshake.end(), result.handshake.begin(), result.handshake.end());
        all.whole.insert(all.whole.end(), result.whole.begin(), result.whole.end());
        all.failures += result.failures;
    }
    std::printf("{\"group\": \"%s\", \"handshakes\": %zu, \"completed\": %zu, \"failures\": %ld, \"seconds\": %.3f, "
                "\"rate\": %.1f, "
                "\"handshake_median_us\": %.0f, \"handshake_p99_us\": %.0f, \"whole_median_us\": %.0f, "
                "\"whole_p99_us\": %.0f}\n",
                options.group.c_str(), all.handshake.size(), all.whole.size(), all.failures, seconds,
                all.whole.size() / seconds, Percentile(all.handshake, 0.5), Percentile(all.handshake, 0.99),
                Percentile(all.whole, 0.5), Percentile(all.whole, 0.99));
    SSL_CTX_free(context);
    return 0;
}

int Mint(const Options& options) {
    auto ca = blockpage::server::tls::LoadCertificateAuthority(options.caCert, options.caKey);
    if (!ca.Ok()) Usage(ca.Error().c_str());
    auto minter = LeafMinter::Make(std::move(ca.Value()));
    if (!minter.Ok()) Usage(minter.Error().c_str());
    const long count = options.count > 0 ? options.count : 20000;
    CertificateCache cache(static_cast<std::size_t>(count) * 16); // room for every name: none is replaced
    std::vector<std::string> names;
    // All names are made before the clock runs, so the random generator is in neither measurement.
    for (long i = 0; i < count; ++i)
        names.push_back(RandomName("mint.example"));
    // These two vectors hold nanoseconds, unlike those of ThreadResult, since finding a name may
    // take less than a microsecond. The division by 1e3 at the end turns them into microseconds.
    // 32 bits hold about 4.2 seconds.
    std::vector<std::uint32_t> minting;
    std::vector<std::uint32_t> finding;
    for (const std::string& name : names) {
        // The measured span covers both making the certificate and putting it into the cache.
        const Clock::time_point start = Clock::now();
        auto leaf = minter.Value().ForHostName(name);
        if (!leaf) Usage("minting failed");
        cache.Insert(name, std::move(leaf));
        minting.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
    }
    // A separate pass, so each search runs on the cache with all the names in it.
    for (const std::string& name : names) {
        const Clock::time_point start = Clock::now();
        if (!cache.Find(name)) Usage("a minted name was not found");
        finding.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
    }
    std::printf("{\"count\": %ld, \"mint_median_us\": %.1f, \"mint_p99_us\": %.1f, \"find_median_us\": %.3f, "
                "\"find_p99_us\": %.3f}\n",
                count, Percentile(minting, 0.5) / 1e3, Percentile(minting, 0.99) / 1e3, Percentile(finding, 0.5) / 1e3,
                Percentile(finding, 0.99) / 1e3);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (options.mode == "mint") return Mint(options);
    return options.mode == "hold" ? Hold(options) : Handshakes(options);
}
