#include <blockpage_host/translation.h>

#include <blockpage_host/text.h>

#include "json_string_table.h"

namespace blockpage::host {

Translation::Loaded Translation::Read(const std::filesystem::path& file, std::uintmax_t sizeLimit,
                                      const std::filesystem::path* inside) {
    JsonStringTable table = ReadJsonStringTable(file, sizeLimit, inside);
    Loaded loaded;
    loaded.result = table.result;
    if (oru::Failed(table.result)) {
        loaded.error = std::move(table.error);
        return loaded;
    }
    auto translation = std::make_shared<Translation>();
    for (auto& [key, value] : table.entries) {
        // JSON text is valid UTF-8 by the time the parser accepts it.
        auto key16 = Utf8ToUtf16(key);
        auto value16 = Utf8ToUtf16(value);
        if (!key16 || !value16) {
            loaded.result = kInvalidType;
            loaded.error = PathToUtf8(file) + ": \"" + Shorten(key, 160) + "\" is not valid UTF-8";
            return loaded;
        }
        translation->texts_.insert_or_assign(std::move(*key16), LocalizedText(std::move(*value16)));
    }
    loaded.translation = std::move(translation);
    loaded.duplicates = std::move(table.duplicates);
    return loaded;
}

std::shared_ptr<const Translation> Translation::WithTexts(const Translation& base,
                                                          const std::map<std::u16string, std::u16string>& texts) {
    auto translation = std::make_shared<Translation>(base);
    for (const auto& [key, text] : texts)
        translation->texts_.insert_or_assign(key, LocalizedText(text));
    return translation;
}

// The pointer refers into this translation, so it must not outlive it; null means that the key is
// unknown.
const LocalizedText* Translation::Find(std::u16string_view key) const noexcept {
    const auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : &it->second;
}

std::vector<std::u16string> Translation::Keys() const {
    std::vector<std::u16string> keys;
    keys.reserve(texts_.size());
    for (const auto& entry : texts_)
        keys.push_back(entry.first);
    return keys;
}

} // namespace blockpage::host
