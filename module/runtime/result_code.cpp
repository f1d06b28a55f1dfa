/*
 * Translates result codes into static or newly built texts and Windows error numbers into result
 * codes. The text functions only forward to the lookup tables, so a wording is changed there and
 * not here. The error translation is a fixed switch that keeps no state.
 */
#include "runtime/result_text.h"

#include <oru/basic_string.h>
#include <oru/result_code.h>
#include <oru/result_code_table.h>

namespace oru {

const char16_t* GeneralResultText(ResultCode code) noexcept {
    return result_table::General(code);
}

const char16_t* PlatformResultText(ResultCode code) noexcept {
    return result_table::Platform(code);
}

string16_t ResultCodeToText(ResultCode code) {
    return string16_t(result_table::Of(code));
}

// Several errors may share one result, so the translation can't be reversed: 32 and 33 both give
// 0x80010104. Only 0 gives 0; every other input, listed or not, gives a value with the top bit
// set.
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
    // Unlisted numbers end here, so the original number is lost; a caller that needs it must keep
    // it separately.
    default:
        return static_cast<ResultCode>(0x80010100u);
    }
}

} // namespace oru
