#include "server/ops/ip_address.h"

#include "server/ops/hex_digit.h"

#include <charconv>

namespace blockpage::server {

namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"
constexpr std::size_t kLongestText = 45;

bool ParseV4(std::string_view text, std::uint8_t* out) noexcept {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        // At most three digits keeps the value within 999, so from_chars cannot overflow and its
        // result needs no check. "0" passes, "01" does not.
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return false;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255) return false;
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    return text.empty();
}

// Collects the written groups in order and remembers where "::" stood, then spreads them over
// eight places with zeros in the gap. out is written only on success.
bool ParseV6(std::string_view text, std::uint8_t* out) noexcept {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1; // the group index where "::" stands
    if (text.substr(0, 2) == "::") {
        gap = 0;
        text.remove_prefix(2);
    } else if (!text.empty() && text.front() == ':') {
        return false;
    }
    while (!text.empty()) {
        if (count == 8) return false;
        // An IPv4 address may end the text, in place of the last two groups.
        if (text.find('.') != std::string_view::npos && text.find(':') == std::string_view::npos) {
            if (count > 6) return false;
            std::uint8_t v4[4];
            if (!ParseV4(text, v4)) return false;
            groups[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
            text = {};
            break;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Reads up to five digits, one more than a group may have, so that an overlong group is
        // seen and refused below.
        while (digits < text.size() && digits < 5 && HexDigitValue(text[digits]) >= 0)
            value = value << 4 | static_cast<unsigned>(HexDigitValue(text[digits++]));
        if (digits == 0 || digits > 4) return false;
        groups[count++] = static_cast<std::uint16_t>(value);
        text.remove_prefix(digits);
        if (text.empty()) break;
        if (text.front() != ':') return false;
        text.remove_prefix(1);
        // A second colon here makes "::", allowed once, since two gaps would leave their lengths
        // ambiguous. The text may end after it, as in "1::".
        if (!text.empty() && text.front() == ':') {
            if (gap >= 0) return false;
            gap = count;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false; // a trailing single ':'
        }
    }
    if (gap < 0 && count != 8) return false;
    // With a gap, at most seven groups may be written, so "::" stands for at least one zero group.
    if (gap >= 0 && count > 7) return false;
    std::array<std::uint16_t, 8> full{};
    const int zeros = 8 - count;
    // For "2001:db8::1", count is 3, gap is 2 and zeros is 5, so the last group moves from index 2
    // to 7. When "::" ends the text, gap equals count, no jump happens and the tail stays zero.
    for (int i = 0, at = 0; i < count; ++i, ++at) {
        if (i == gap) at += zeros;
        full[at] = groups[i];
    }
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
    }
    return true;
}

} // namespace

bool IpAddress::IsV4() const noexcept {
    for (std::size_t i = 0; i < kV4MappedPrefix.size(); ++i) {
        if (bytes[i] != kV4MappedPrefix[i]) return false;
    }
    return true;
}

IpAddress IpAddress::V4(const std::uint8_t (&octets)[4]) noexcept {
    IpAddress address;
    for (std::size_t i = 0; i < kV4MappedPrefix.size(); ++i)
        address.bytes[i] = kV4MappedPrefix[i];
    for (std::size_t i = 0; i < 4; ++i)
        address.bytes[12 + i] = octets[i];
    return address;
}

IpAddress IpAddress::V6(const std::uint8_t (&octets)[16]) noexcept {
    IpAddress address;
    for (std::size_t i = 0; i < 16; ++i)
        address.bytes[i] = octets[i];
    return address;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) noexcept {
    if (text.empty() || text.size() > kLongestText) return std::nullopt;
    if (text.find(':') == std::string_view::npos) {
        std::uint8_t v4[4];
        if (!ParseV4(text, v4)) return std::nullopt;
        return IpAddress::V4(v4);
    }
    std::uint8_t v6[16];
    if (!ParseV6(text, v6)) return std::nullopt;
    return IpAddress::V6(v6);
}

std::string IpAddressText(const IpAddress& address) {
    std::string text;
    if (address.IsV4()) {
        for (std::size_t i = 12; i < 16; ++i)
            text.append(i > 12 ? "." : "").append(std::to_string(address.bytes[i]));
        return text;
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
    // The longest run of two or more zero groups (the first of equals) becomes "::".
    int bestStart = -1, bestLength = 1;
    // Starting from a best length of 1 leaves a single zero group written as "0", and the strict
    // comparison keeps the first of equal runs.
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text.append("::");
            // Goes to the run's last group; the loop's own increment then steps past it.
            i += bestLength - 1;
            continue;
        }
        // After "::" the separator is already there, so no third colon is added.
        if (!text.empty() && text.back() != ':') text.push_back(':');
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = groups[i] >> shift & 15;
            // Leading zeros are dropped, but the last digit is always written: 0x0db8 gives "db8"
            // and 0 gives "0".
            if (leading && digit == 0 && shift > 0) continue;
            leading = false;
            text.push_back(kHex[digit]);
        }
    }
    return text;
}

} // namespace blockpage::server
