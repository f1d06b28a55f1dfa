// Reads a file holding one flat JSON object of name -> text (UTF-8).
#pragma once

#include <oru/result_code.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace blockpage::host {

// Not in the framework's list of codes: a file whose content has the wrong shape.
inline constexpr oru::ResultCode kInvalidType = static_cast<oru::ResultCode>(0x8000005Du);

struct JsonStringTable {
    oru::ResultCode result = oru::rc::kOk;
    std::string error; // set when result is negative
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> duplicates; // names the object holds more than once (the last text is the entry's)
};

// The errors of ReadRegularFile (a file that is not regular or is over sizeLimit, or a link out of inside, among them),
// text that is not JSON 0x80000046, JSON of another shape 0x8000005D. Throws only std::bad_alloc.
JsonStringTable ReadJsonStringTable(const std::filesystem::path& path, std::uintmax_t sizeLimit,
                                    const std::filesystem::path* inside = nullptr);

} // namespace blockpage::host
