// Framework strings as standard strings, for comparisons and readable failure messages.
#pragma once

#include <oru/basic_string.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace module_test {

inline std::string Std(const oru::string8_t& text) {
    return {text.data(), text.size()};
}
inline std::u16string Std(const oru::string16_t& text) {
    return {text.data(), text.size()};
}

// "c3 a9" for the bytes C3 A9.
inline std::string HexBytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        if (!text.empty()) text += ' ';
        text += digits;
    }
    return text;
}

} // namespace module_test
