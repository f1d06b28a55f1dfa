// Texts of the module's result codes, for messages.
#pragma once

#include <oru/result_code.h>

#include <string>

namespace blockpage::pages {

// The code's text from the framework's two tables ("File not found", "Unknown result code").
std::string ResultText(oru::ResultCode code);

// "0x80010102 (File not found)".
std::string DescribeResult(oru::ResultCode code);

} // namespace blockpage::pages
