#include "result_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace blockpage::tool {

namespace {

// The tool reaches the module only through its exports, so it keeps its own copy of the code texts, with texts
// of its own for the codes the module returns that the framework's tables leave without one.
constexpr std::array<std::pair<std::uint32_t, const char*>, 42> kGeneral = {{
    {0x00000000u, "No error"},
    {0x00000001u, "False"},
    {0x80000001u, "Interface not supported"},
    {0x80000040u, "Unexpected"},
    {0x80000041u, "Out of memory"},
    {0x80000042u, "Not supported"},
    {0x80000043u, "Not implemented"},
    {0x80000044u, "Buffer too small"},
    {0x80000045u, "Access denied"},
    {0x80000046u, "Invalid argument"},
    {0x8000004Au, "Not matched"},
    {0x8000004Bu, "Unspecified error"},
    {0x8000004Cu, "Not found"},
    {0x8000004Du, "Found"},
    {0x8000004Fu, "Locked"},
    {0x80000050u, "Not locked"},
    {0x80000051u, "Operation cancelled"},
    {0x80000057u, "Method not found"},
    {0x80000058u, "Stack is empty"},
    {0x80000059u, "Media error"},
    {0x8000005Au, "Invalid signature"},
    {0x8000005Bu, "Invalid version"},
    {0x8000005Cu, "Invalid size"},
    {0x8000005Du, "Invalid type"},
    {0x8000005Eu, "Invalid index"},
    {0x80000062u, "Out of space"},
    {0x80000063u, "Not ready"},
    {0x80000064u, "Less than"},
    {0x80000065u, "More than"},
    {0x80000066u, "Prohibited"},
    {0x80000067u, "Already done"},
    {0x80000068u, "Need reboot"},
    {0x80000069u, "Bases corrupted"},
    {0x8000006Au, "Invalid state"},
    {0x8000006Bu, "Not initialized"},
    {0x8000006Cu, "Insufficient resources"},
    {0x80000072u, "Unexpected exception"},
    {0x80000073u, "Precondition violated"},
    {0x80000074u, "Invariant violated"},
    {0x80000075u, "Postcondition violated"},
    {0x80000180u, "Property not found"},
    {0x80000221u, "Operation timeout"},
}};

constexpr std::array<const char*, 10> kPlatform = {
    "Unspecified platform error", "Invalid handle",    "File not found", "Path not found",
    "Sharing violation",          "Already exists",    "Wait abandoned", "Symbol not found",
    "Sxs is incorrect",           "Invalid path name",
};

} // namespace

std::string ResultText(oru::ResultCode code) {
    const auto value = static_cast<std::uint32_t>(code);
    if ((value & 0x7FFF0000u) == 0x00010000u) {
        const std::uint32_t index = value - 0x80010100u;
        if (value == 0x80010110u) return "Anonymous token cannot be opened";
        return index < kPlatform.size() ? kPlatform[index] : "Unknown platform result code";
    }
    for (const auto& [known, text] : kGeneral) {
        if (known == value) return text;
    }
    return "Unknown result code";
}

std::string DescribeResult(oru::ResultCode code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return std::string(hex) + " (" + ResultText(code) + ")";
}

} // namespace blockpage::tool
