// The table of the framework's result codes and their texts: the general table and the platform table (facility 1).
// Data in a header, so that a host that reaches the module only through its exports names each code as the module does.
#pragma once

#include <oru/result_code.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace oru::result_table {

struct Entry {
    std::uint32_t code;
    const char16_t* text;
};

inline constexpr Entry kGeneral[] = {
    {0x00000000u, u"No error"},
    {0x00000001u, u"False"},
    {0x80000001u, u"Interface not supported"},
    {0x80000040u, u"Unexpected"},
    {0x80000041u, u"Out of memory"},
    {0x80000042u, u"Not supported"},
    {0x80000043u, u"Not implemented"},
    {0x80000044u, u"Buffer too small"},
    {0x80000045u, u"Access denied"},
    {0x80000046u, u"Invalid argument"},
    {0x8000004Au, u"Not matched"},
    {0x8000004Bu, u"Unspecified error"},
    {0x8000004Cu, u"Not found"},
    {0x8000004Du, u"Found"},
    {0x8000004Fu, u"Locked"},
    {0x80000050u, u"Not locked"},
    {0x80000051u, u"Operation cancelled"},
    {0x80000057u, u"Method not found"},
    {0x80000058u, u"Stack is empty"},
    {0x80000059u, u"Media error"},
    {0x8000005Au, u"Invalid signature"},
    {0x8000005Bu, u"Invalid version"},
    {0x8000005Cu, u"Invalid size"},
    {0x8000005Du, u"Invalid type"},
    {0x8000005Eu, u"Invalid index"},
    {0x80000062u, u"Out of space"},
    {0x80000063u, u"Not ready"},
    {0x80000064u, u"Less than"},
    {0x80000065u, u"More than"},
    {0x80000066u, u"Prohibited"},
    {0x80000067u, u"Already done"},
    {0x80000068u, u"Need reboot"},
    {0x80000069u, u"Bases corrupted"},
    {0x8000006Au, u"Invalid state"},
    {0x8000006Bu, u"Not initialized"},
    {0x8000006Cu, u"Insufficient resources"},
    {0x80000180u, u"Property not found"},
    {0x80000221u, u"Operation timeout"},
};

// Indexed by the code less 0x80010100.
inline constexpr const char16_t* kPlatform[] = {
    u"Unspecified platform error", u"Invalid handle",    u"File not found", u"Path not found",
    u"Sharing violation",          u"Already exists",    u"Wait abandoned", u"Symbol not found",
    u"Sxs is incorrect",           u"Invalid path name",
};

inline constexpr const char16_t* kUnknownGeneral = u"Unknown result code";
inline constexpr const char16_t* kUnknownPlatform = u"Unknown platform result code";

constexpr bool IsPlatform(ResultCode code) noexcept {
    return (static_cast<std::uint32_t>(code) & 0x7FFF0000u) == 0x00010000u;
}

// The code's text in the general table.
constexpr const char16_t* General(ResultCode code) noexcept {
    for (const Entry& entry : kGeneral) {
        if (entry.code == static_cast<std::uint32_t>(code)) return entry.text;
    }
    return kUnknownGeneral;
}

// The code's text in the platform table.
constexpr const char16_t* Platform(ResultCode code) noexcept {
    const std::uint32_t index = static_cast<std::uint32_t>(code) - 0x80010100u;
    return index < std::size(kPlatform) ? kPlatform[index] : kUnknownPlatform;
}

// The code's text from the table of its facility.
constexpr const char16_t* Of(ResultCode code) noexcept {
    return IsPlatform(code) ? Platform(code) : General(code);
}

} // namespace oru::result_table
