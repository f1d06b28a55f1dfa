/*
 * Turns a result code into readable text for messages, either the table's text alone or that text
 * in parentheses after the code in hexadecimal.
 */
#include "result_text.h"

#include <oru/result_code_table.h>

#include <cstdint>
#include <cstdio>

namespace blockpage::tool {

std::string ResultText(oru::ResultCode code) {
    // The tables' texts are ASCII.
    std::string text;
    for (const char16_t* unit = oru::result_table::Of(code); *unit; ++unit)
        text.push_back(static_cast<char>(*unit));
    return text;
}

std::string DescribeResult(oru::ResultCode code) {
    char hex[16];
    // Always eight digits: a code of -1 prints as 0xFFFFFFFF.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return std::string(hex) + " (" + ResultText(code) + ")";
}

} // namespace blockpage::tool
