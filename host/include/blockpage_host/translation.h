// The parsed texts of one translation file (one localization name in one language), immutable once read.
#pragma once

#include <blockpage_host/localized_text.h>
#include <blockpage_host/regular_file.h>

#include <oru/result_code.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::host {

class Translation {
public:
    struct Loaded {
        oru::ResultCode result = oru::rc::kOk;
        std::string error;                              // when result is negative
        std::shared_ptr<const Translation> translation; // when it is not
        std::vector<std::string> duplicates;            // keys the file gives more than once (the last text is used)
    };

    // Reads a flat JSON object of key -> text from a regular file of at most sizeLimit bytes; see
    // ReadJsonStringTable for the results. Throws only std::bad_alloc.
    // With inside, the file must lie in that folder (ReadRegularFile).
    static Loaded Read(const std::filesystem::path& file, std::uintmax_t sizeLimit = kDefaultFileSizeLimit,
                       const std::filesystem::path* inside = nullptr);

    // base with each of texts standing for its key's own text, or added where base lacks the key.
    static std::shared_ptr<const Translation> WithTexts(const Translation& base,
                                                        const std::map<std::u16string, std::u16string>& texts);

    const LocalizedText* Find(std::u16string_view key) const noexcept;
    std::vector<std::u16string> Keys() const;
    std::size_t Size() const noexcept { return texts_.size(); }

private:
    std::map<std::u16string, LocalizedText, std::less<>> texts_;
};

} // namespace blockpage::host
