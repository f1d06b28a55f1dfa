/*
 * Gives result codes their texts and turns Windows error numbers into result codes.
 * ResultCodeToText looks at the facility bits and passes the code to the platform or the general
 * lookup, each of which falls back to a fixed "unknown" text, so neither returns null.
 * ResultFromWin32Error works the other way round, from the system's number to a code those lookups
 * can then describe. The tables are built at compile time and never change, so lookups need no
 * lock.
 */
#include <oru/basic_string.h>
#include <oru/result_code.h>
#include <oru/result_text.h>

namespace oru {
namespace {

constexpr const char16_t* kUnknownGeneral = u"Unknown result code";
constexpr const char16_t* kUnknownPlatform = u"Unknown platform result code";

// Indexed by the code less 0x80000000. Slots that the constructor does not set stay null, which
// marks a code without a text. The last index is 0x6C, so a higher code needs a larger array and a
// wider range check in GeneralResultText. The same texts stand in result_code_table.h, and the two
// must agree.
struct GeneralTable {
    const char16_t* texts[0x6D] = {};
    constexpr GeneralTable() {
        texts[0x01] = u"Interface not supported";
        texts[0x40] = u"Unexpected";
        texts[0x41] = u"Out of memory";
        texts[0x42] = u"Not supported";
        texts[0x43] = u"Not implemented";
        texts[0x44] = u"Buffer too small";
        texts[0x45] = u"Access denied";
        texts[0x46] = u"Invalid argument";
        texts[0x4A] = u"Not matched";
        texts[0x4B] = u"Unspecified error";
        texts[0x4C] = u"Not found";
        texts[0x4D] = u"Found";
        texts[0x4F] = u"Locked";
        texts[0x50] = u"Not locked";
        texts[0x51] = u"Operation cancelled";
        texts[0x57] = u"Method not found";
        texts[0x58] = u"Stack is empty";
        texts[0x59] = u"Media error";
        texts[0x5A] = u"Invalid signature";
        texts[0x5B] = u"Invalid version";
        texts[0x5C] = u"Invalid size";
        texts[0x5D] = u"Invalid type";
        texts[0x5E] = u"Invalid index";
        texts[0x62] = u"Out of space";
        texts[0x63] = u"Not ready";
        texts[0x64] = u"Less than";
        texts[0x65] = u"More than";
        texts[0x66] = u"Prohibited";
        texts[0x67] = u"Already done";
        texts[0x68] = u"Need reboot";
        texts[0x69] = u"Bases corrupted";
        texts[0x6A] = u"Invalid state";
        texts[0x6B] = u"Not initialized";
        texts[0x6C] = u"Insufficient resources";
    }
};
constexpr GeneralTable kGeneral;

constexpr const char16_t* kPlatform[10] = {
    u"Unspecified platform error", u"Invalid handle",    u"File not found", u"Path not found",
    u"Sharing violation",          u"Already exists",    u"Wait abandoned", u"Symbol not found",
    u"Sxs is incorrect",           u"Invalid path name",
};

} // namespace

const char16_t* GeneralResultText(ResultCode code) noexcept {
    const auto value = static_cast<std::uint32_t>(code);
    if (value == 0) return u"No error";
    if (value == 1) return u"False";
    // These two codes lie far beyond the end of the array, so they are compared directly.
    if (value == 0x80000180u) return u"Property not found";
    if (value == 0x80000221u) return u"Operation timeout";
    // The bounds keep the index within 1 to 0x6C. For example, 0x80000046 gives index 0x46,
    // "Invalid argument", while 0x80000002 finds a null slot and gets the unknown text.
    if (value >= 0x80000001u && value <= 0x8000006Cu) {
        const char16_t* text = kGeneral.texts[value - 0x80000000u];
        return text ? text : kUnknownGeneral;
    }
    return kUnknownGeneral;
}

const char16_t* PlatformResultText(ResultCode code) noexcept {
    // The subtraction is unsigned, so a code below the base wraps to a huge index and one
    // comparison covers both ends: 0x80010102 gives 2, "File not found", and 0x80010000 gives
    // 0xFFFFFF00, which is refused.
    const std::uint32_t index = static_cast<std::uint32_t>(code) - 0x80010100u;
    return index < 10 ? kPlatform[index] : kUnknownPlatform;
}

string16_t ResultCodeToText(ResultCode code) {
    // The mask leaves out the sign bit, so a positive code with facility 1 also goes to the
    // platform lookup, where it gets the unknown platform text.
    const bool platform = (static_cast<std::uint32_t>(code) & 0x7FFF0000u) == 0x00010000u;
    return string16_t(platform ? PlatformResultText(code) : GeneralResultText(code));
}

// Several errors can share one code, as 80 and 183 do, so the mapping cannot be reversed; a caller
// that needs the exact number must keep it.
ResultCode ResultFromWin32Error(std::uint32_t error) noexcept {
    switch (error) {
    case 0:
        return 0;
    case 1:
    case 50:
        return static_cast<ResultCode>(0x80000042u);
    case 2:
        return static_cast<ResultCode>(0x80010102u);
    case 3:
        return static_cast<ResultCode>(0x80010103u);
    case 5:
        return static_cast<ResultCode>(0x80000045u);
    case 6:
        return static_cast<ResultCode>(0x80010101u);
    case 8:
        return static_cast<ResultCode>(0x80000041u);
    case 24:
        return static_cast<ResultCode>(0x8000005Cu);
    case 31:
        return static_cast<ResultCode>(0x8000004Bu);
    case 32:
    case 33:
        return static_cast<ResultCode>(0x80010104u);
    case 80:
    case 183:
        return static_cast<ResultCode>(0x80010105u);
    case 87:
    case 160:
        return static_cast<ResultCode>(0x80000046u);
    case 112:
        return static_cast<ResultCode>(0x80000062u);
    case 122:
    case 234:
        return static_cast<ResultCode>(0x80000044u);
    case 123:
        return static_cast<ResultCode>(0x80010109u);
    case 127:
        return static_cast<ResultCode>(0x80010107u);
    case 1168:
        return static_cast<ResultCode>(0x8000004Cu);
    case 1347:
        return static_cast<ResultCode>(0x80010110u);
    case 1413:
        return static_cast<ResultCode>(0x8000005Eu);
    case 1450:
        return static_cast<ResultCode>(0x8000006Cu);
    case 1460:
        return static_cast<ResultCode>(0x80000221u);
    case 14001:
        return static_cast<ResultCode>(0x80010108u);
    // An unlisted error still becomes a failure; only 0 maps to success.
    default:
        return static_cast<ResultCode>(0x80010100u);
    }
}

} // namespace oru
