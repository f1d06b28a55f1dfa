// The server-wide false-alarm report address (--false-positive-url): a form in which "{url}" stands for the
// blocked address, percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

// What is wrong with form as a report address (it must be an http or https address, without spaces or control
// characters), or nullopt.
std::optional<std::string> ReportAddressProblem(std::string_view form);

// form with each "{url}" replaced by blocked, every byte but the unreserved ones (letters, digits, "-._~")
// percent-encoded, so that the address is one query value whatever it holds.
std::string ReportAddress(std::string_view form, std::string_view blocked);

} // namespace blockpage::server
