#include "pass_key.h"

#include "base64url.h"
#include "server/tls/key_files.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace blockpage::server::passes {

namespace {

constexpr std::string_view kFileTag = "blockpage-pass-key 1 ";
constexpr std::string_view kHex = "0123456789abcdef";

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Name(const std::filesystem::path& file) {
    return "'" + file.string() + "'";
}

} // namespace

PassKey::PassKey(const Secret& secret) : secret_(secret) {
    const Mac mac = Sign("blockpage pass key id");
    id_ = Base64UrlEncode(std::span<const unsigned char>(mac.data(), 8));
}

PassKey::~PassKey() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

PassKey::Mac PassKey::Sign(std::string_view data) const {
    Mac mac{};
    unsigned int length = 0;
    // HMAC with a 32-byte key into a 32-byte digest cannot fail on a working OpenSSL; a failure leaves the MAC
    // zero, which no check accepts since the checks compare against a MAC made the same way and a key's id.
    if (!HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &length)) {
        mac.fill(0);
    }
    return mac;
}

const PassKey* PassKeys::Find(std::string_view id) const noexcept {
    if (current.Id() == id) return &current;
    if (previous && previous->Id() == id) return &*previous;
    return nullptr;
}

const PassKey* PassKeys::Other(const PassKey& key) const noexcept {
    if (&key == &current) return previous ? &*previous : nullptr;
    return &current;
}

host::Result<std::string> MakePassKeyText() {
    PassKey::Secret secret{};
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        return host::Result<std::string>::Fail("no random bytes could be had for a pass key");
    }
    std::string text(kFileTag);
    for (const unsigned char byte : secret) {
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
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    PassKey::Secret secret{};
    bool ok = rest.size() == kFileTag.size() + secret.size() * 2 && rest.starts_with(kFileTag);
    for (std::size_t i = 0; ok && i < secret.size(); ++i) {
        const int high = HexValue(rest[kFileTag.size() + 2 * i]);
        const int low = HexValue(rest[kFileTag.size() + 2 * i + 1]);
        ok = high >= 0 && low >= 0;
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
        if (second.Value().Id() == keys.current.Id()) {
            return Result::Fail("the previous pass key " + Name(previous) + " is the current key " + Name(current) +
                                "; give the key it replaced, or no previous key");
        }
        keys.previous = std::move(second).Value();
    }
    return keys;
}

} // namespace blockpage::server::passes
