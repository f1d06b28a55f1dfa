#include "ticket_keys.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace blockpage::server::tls {

namespace {

int TicketKeysIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void Wipe(std::optional<TicketKeys::Key>& key) {
    if (key) OPENSSL_cleanse(&*key, sizeof *key);
    key.reset();
}

} // namespace

TicketKeys::TicketKeys(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

TicketKeys::~TicketKeys() {
    Wipe(current_);
    Wipe(previous_);
}

bool TicketKeys::RotateIfDue(Clock::time_point now) {
    if (current_ && now - made_ < lifetime_) return true;
    Key key;
    if (RAND_bytes(key.name.data(), key.name.size()) != 1 || RAND_bytes(key.cipher.data(), key.cipher.size()) != 1 ||
        RAND_bytes(key.mac.data(), key.mac.size()) != 1)
        return current_.has_value();
    Wipe(previous_);
    previous_ = current_;
    previousMade_ = made_;
    Wipe(current_);
    current_ = key;
    OPENSSL_cleanse(&key, sizeof key);
    made_ = now;
    return true;
}

std::optional<TicketKeys::Key> TicketKeys::Current(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!RotateIfDue(now)) return std::nullopt;
    return current_;
}

std::optional<TicketKeys::Found> TicketKeys::Find(const unsigned char* name, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    RotateIfDue(now);
    if (current_ && std::memcmp(current_->name.data(), name, current_->name.size()) == 0)
        return Found{*current_, false};
    // A key opens tickets for two lifetimes from when it was made, however late the next one came.
    if (previous_ && now - previousMade_ < 2 * lifetime_ &&
        std::memcmp(previous_->name.data(), name, previous_->name.size()) == 0)
        return Found{*previous_, true};
    return std::nullopt;
}

void TicketKeys::Install(SSL_CTX* context) {
    SSL_CTX_set_ex_data(context, TicketKeysIndex(), this);
    SSL_CTX_set_tlsext_ticket_key_evp_cb(context, &TicketKeys::Callback);
    // The server's session cache and the tickets' stated lifetime match the keys.
    SSL_CTX_set_timeout(context, static_cast<long>(lifetime_.count()));
}

// OpenSSL's ticket callback: 1 sealed or opened, 2 opened and to be renewed, 0 unknown key (full handshake),
// -1 failure.
int TicketKeys::Callback(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
                         int seal) {
    auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TicketKeysIndex()));
    if (!keys) return -1;
    const Clock::time_point now = Clock::now();
    std::optional<Key> key;
    bool renew = false;
    if (seal) {
        key = keys->Current(now);
        if (!key || RAND_bytes(iv, EVP_MAX_IV_LENGTH) != 1) return -1;
        std::memcpy(name, key->name.data(), key->name.size());
    } else if (std::optional<Found> found = keys->Find(name, now)) {
        key = found->key;
        renew = found->renew;
    } else {
        return 0;
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key->mac.data(), key->mac.size()),
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    const bool ready = EVP_MAC_CTX_set_params(mac, params) == 1 &&
                       (seal ? EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->cipher.data(), iv)
                             : EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->cipher.data(), iv)) == 1;
    OPENSSL_cleanse(&*key, sizeof *key);
    if (!ready) return -1;
    return renew ? 2 : 1;
}

} // namespace blockpage::server::tls
