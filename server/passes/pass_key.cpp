/*
 * Turns 32 secret bytes into a key that signs, and carries such secrets between the random source,
 * a key file's text and memory. The constructor hashes the two HMAC pads once; Sign works on
 * copies of those states, so signing changes nothing that threads or copies of the key share. The
 * id is itself a MAC made by Sign, so the pads must be in place before it. The secret's arrays are
 * wiped once the key or the text has been made from them.
 */
#include "pass_key.h"

#include "server/ops/base64.h"
#include "server/tls/key_files.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace blockpage::server::passes {

namespace {

constexpr std::string_view kFileTag = "blockpage-pass-key 1 ";
constexpr std::string_view kHex = "0123456789abcdef";

// Lower-case digits only, as MakePassKeyText writes them; an upper-case digit gives -1 and so
// refuses the file.
int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Name(const std::filesystem::path& file) {
    return "'" + file.string() + "'";
}

} // namespace

// Owns both contexts, hence no copying; ready stays false unless each step of the constructor
// succeeds, and Sign tests it before it uses either context.
struct PassKey::Pads {
    EVP_MD_CTX* inner = EVP_MD_CTX_new();
    EVP_MD_CTX* outer = EVP_MD_CTX_new();
    bool ready = false;
    Pads() = default;
    Pads(const Pads&) = delete;
    Pads& operator=(const Pads&) = delete;
    ~Pads() {
        EVP_MD_CTX_free(inner);
        EVP_MD_CTX_free(outer);
    }
};

namespace {

constexpr std::size_t kBlock = 64; // SHA-256's block

// The SHA-256 fetched once for every key and thread.
const EVP_MD* Sha256() {
    // Fetched on first use and kept from then on; a failed fetch stays null and is not tried
    // again.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return sha256;
}

} // namespace

PassKey::PassKey(const Secret& secret) {
    auto pads = std::make_shared<Pads>();
    std::array<unsigned char, kBlock> inner{};
    std::array<unsigned char, kBlock> outer{};
    for (std::size_t i = 0; i < kBlock; ++i) {
        // HMAC fills a key shorter than the block with zeros, so bytes 32 to 63 of the pads are
        // plain 0x36 and 0x5c.
        const unsigned char byte = i < secret.size() ? secret[i] : 0;
        inner[i] = static_cast<unsigned char>(byte ^ 0x36);
        outer[i] = static_cast<unsigned char>(byte ^ 0x5c);
    }
    pads->ready = pads->inner && pads->outer && Sha256() && EVP_DigestInit_ex(pads->inner, Sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(pads->inner, inner.data(), inner.size()) == 1 &&
                  EVP_DigestInit_ex(pads->outer, Sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(pads->outer, outer.data(), outer.size()) == 1;
    OPENSSL_cleanse(inner.data(), inner.size());
    OPENSSL_cleanse(outer.data(), outer.size());
    // Sign reads pads_, so this comes before the id is made.
    pads_ = std::move(pads);
    const Mac mac = Sign("blockpage pass key id");
    // 8 bytes are 64 bits, at 6 bits a character 11 characters: the kIdLength that a pass's id
    // field must have.
    id_ = Base64Encode(std::span<const unsigned char>(mac.data(), 8), Base64Alphabet::kUrl);
}

PassKey::Mac PassKey::Sign(std::string_view data) const {
    // HMAC-SHA-256: SHA-256(outer pad, SHA-256(inner pad, data)), from the pads' states. A failure (no SHA-256, no
    // memory) leaves the MAC zero; the key's id is then a MAC of zeros too, and such a key signs no pass a check of
    // a working key takes.
    Mac mac{};
    // One scratch context per thread, used for every key: each copy into it replaces whatever
    // state the last MAC left.
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> inner{};
    unsigned int length = 0;
    const bool made = pads_->ready && context && EVP_MD_CTX_copy_ex(context.get(), pads_->inner) == 1 &&
                      EVP_DigestUpdate(context.get(), data.data(), data.size()) == 1 &&
                      EVP_DigestFinal_ex(context.get(), inner.data(), &length) == 1 && length == mac.size() &&
                      EVP_MD_CTX_copy_ex(context.get(), pads_->outer) == 1 &&
                      EVP_DigestUpdate(context.get(), inner.data(), length) == 1 &&
                      EVP_DigestFinal_ex(context.get(), mac.data(), &length) == 1 && length == mac.size();
    OPENSSL_cleanse(inner.data(), inner.size());
    if (!made) mac.fill(0);
    return mac;
}

const PassKey* PassKeys::Find(std::string_view id) const noexcept {
    if (current.Id() == id) return &current;
    if (previous && previous->Id() == id) return &*previous;
    return nullptr;
}

const PassKey* PassKeys::Other(const PassKey& key) const noexcept {
    // Compared by address, so key must be a reference into this very object, as Find gives; a copy
    // of the current key would get current back as the other.
    if (&key == &current) return previous ? &*previous : nullptr;
    return &current;
}

host::Result<PassKey> MakeRandomPassKey() {
    PassKey::Secret secret{};
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        return host::Result<PassKey>::Fail("no random bytes could be had for a pass key");
    }
    PassKey key(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

host::Result<std::string> MakePassKeyText() {
    PassKey::Secret secret{};
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        return host::Result<std::string>::Fail("no random bytes could be had for a pass key");
    }
    std::string text(kFileTag);
    for (const unsigned char byte : secret) {
        // High half first: 0xa7 becomes "a7".
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    text += '\n';
    OPENSSL_cleanse(secret.data(), secret.size());
    return text;
}

host::Result<PassKey> ReadPassKey(const std::filesystem::path& file) {
    host::Result<std::string> bytes = tls::ReadSecretFile(file, tls::KeyAccess::kOwnerOnly);
    if (!bytes.Ok()) return host::Result<PassKey>::Fail(bytes.Error());
    std::string& text = bytes.Value();
    std::string_view rest(text);
    // The line end may be missing; a second one, or a carriage return, fails the length test
    // below.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    PassKey::Secret secret{};
    // The tag's 21 characters and 64 hex digits make 85; with the length settled first, the loop's
    // indexes stay inside rest.
    bool ok = rest.size() == kFileTag.size() + secret.size() * 2 && rest.starts_with(kFileTag);
    for (std::size_t i = 0; ok && i < secret.size(); ++i) {
        const int high = HexValue(rest[kFileTag.size() + 2 * i]);
        const int low = HexValue(rest[kFileTag.size() + 2 * i + 1]);
        ok = high >= 0 && low >= 0;
        // "a7" gives 10 << 4 | 7 = 167. A bad digit stores a meaningless byte, but ok is then
        // false, which ends the loop and refuses the file.
        secret[i] = static_cast<unsigned char>((high << 4) | (low & 15));
    }
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return host::Result<PassKey>::Fail(Name(file) +
                                           " holds no pass key; make one with blockpage pass-key create --out FILE");
    }
    PassKey key(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

host::Result<PassKeys> ReadPassKeys(const std::filesystem::path& current, const std::filesystem::path& previous) {
    using Result = host::Result<PassKeys>;
    host::Result<PassKey> first = ReadPassKey(current);
    if (!first.Ok()) return Result::Fail(first.Error());
    PassKeys keys{std::move(first).Value(), std::nullopt};
    if (!previous.empty()) {
        host::Result<PassKey> second = ReadPassKey(previous);
        if (!second.Ok()) return Result::Fail(second.Error());
        // The ids come from the secrets, so a copy of the current key under another file name is
        // caught too.
        if (second.Value().Id() == keys.current.Id()) {
            return Result::Fail("the previous pass key " + Name(previous) + " is the current key " + Name(current) +
                                "; give the key it replaced, or no previous key");
        }
        keys.previous = std::move(second).Value();
    }
    return keys;
}

} // namespace blockpage::server::passes
