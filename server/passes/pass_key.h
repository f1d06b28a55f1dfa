// The secret that signs passes: 32 random bytes in a file of one line, "blockpage-pass-key 1 HEX", that
// blockpage pass-key create writes and serve and pass-helper read back, only from a regular file of its owner
// alone (as the CA key). Its id, derived from the secret, is written in each pass, so that while keys rotate a
// previous key still honours the passes it signed.
#pragma once

#include <blockpage_host/result.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server::passes {

class PassKey {
public:
    using Secret = std::array<unsigned char, 32>;
    using Mac = std::array<unsigned char, 32>;
    static constexpr std::size_t kIdLength = 11;

    explicit PassKey(const Secret& secret);

    // 11 characters of base64url: the first 8 bytes of HMAC-SHA-256(secret, "blockpage pass key id").
    const std::string& Id() const noexcept { return id_; }
    // HMAC-SHA-256 of data under the secret.
    Mac Sign(std::string_view data) const;

private:
    // SHA-256 after the key's inner and outer pads (HMAC's two halves): each MAC copies them instead of keying a
    // MAC anew. They are as secret as the key; freeing them wipes them.
    struct Pads;
    std::shared_ptr<const Pads> pads_;
    std::string id_;
};

// The current key, which signs new passes, and the one before it, which still honours its own.
struct PassKeys {
    PassKey current;
    std::optional<PassKey> previous;
    // The key whose id is id, or null.
    const PassKey* Find(std::string_view id) const noexcept;
    // The known key that is not key, or null.
    const PassKey* Other(const PassKey& key) const noexcept;
};

// A key of new random bytes, kept in memory alone, or why there is none.
host::Result<PassKey> MakeRandomPassKey();
// The text of a new key file, or why there is none (no random bytes to be had).
host::Result<std::string> MakePassKeyText();
// The key of a file MakePassKeyText wrote, refused (naming the file and the fix) when it is no regular file, can
// be read or written by group or others, or holds anything else.
host::Result<PassKey> ReadPassKey(const std::filesystem::path& file);
// The keys of --pass-key and --pass-key-previous (empty for none); the same key twice is refused.
host::Result<PassKeys> ReadPassKeys(const std::filesystem::path& current, const std::filesystem::path& previous);

} // namespace blockpage::server::passes
