/*
 * Checks a report form and fills blocked addresses into it. ReportAddress does not check the form
 * itself, so that is left to its caller.
 */
#include "server/ops/report_address.h"

namespace blockpage::server {

namespace {

constexpr std::string_view kPlaceholder = "{url}";
constexpr std::size_t kFormBytes = 2048;

bool Unreserved(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::optional<std::string> ReportAddressProblem(std::string_view form) {
    if (form.substr(0, 7) != "http://" && form.substr(0, 8) != "https://")
        return "expected an http:// or https:// address";
    if (form.size() > kFormBytes) return "longer than " + std::to_string(kFormBytes) + " bytes";
    for (const char c : form) {
        // As a signed char, a byte from 0x80 up would be negative and fail the test below;
        // unsigned, it passes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return "spaces and control characters must be percent-encoded";
    }
    return std::nullopt;
}

std::string ReportAddress(std::string_view form, std::string_view blocked) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string address;
    for (std::size_t at = 0;;) {
        const std::size_t found = form.find(kPlaceholder, at);
        // Without a further placeholder found is npos, and the oversized count makes substr take
        // the rest.
        address.append(form.substr(at, found - at));
        if (found == std::string_view::npos) return address;
        for (const char c : blocked) {
            const auto byte = static_cast<unsigned char>(c);
            if (Unreserved(byte)) {
                address.push_back(c);
            } else {
                address.push_back('%');
                // '?' is 0x3F and becomes "%3F"; '%' is encoded too, so "%20" becomes "%2520".
                address.push_back(kHex[byte >> 4]);
                address.push_back(kHex[byte & 15]);
            }
        }
        at = found + kPlaceholder.size();
    }
}

} // namespace blockpage::server
