#include "pages/result_text.h"

#include <oru/result_code_table.h>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace blockpage::pages {

namespace {

// Texts of the tool's own for codes the module returns that the framework's tables leave without one.
constexpr std::pair<std::uint32_t, const char*> kToolTexts[] = {
    {0x80000072u, "Unexpected exception"},
    {0x80000073u, "Precondition violated"},
    {0x80000074u, "Invariant violated"},
    {0x80000075u, "Postcondition violated"},
    {0x80010110u, "Anonymous token cannot be opened"},
};

} // namespace

std::string ResultText(oru::ResultCode code) {
    for (const auto& [known, text] : kToolTexts) {
        if (known == static_cast<std::uint32_t>(code)) return text;
    }
    // The framework's texts are ASCII.
    std::string text;
    for (const char16_t* unit = oru::result_table::Of(code); *unit; ++unit)
        text.push_back(static_cast<char>(*unit));
    return text;
}

std::string DescribeResult(oru::ResultCode code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return std::string(hex) + " (" + ResultText(code) + ")";
}

} // namespace blockpage::pages
