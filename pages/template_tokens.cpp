#include "pages/template_tokens.h"

#include "pages/ascii_text.h"

#include <algorithm>
#include <cctype>

namespace blockpage::pages {

namespace {

bool NameStart(char c) noexcept {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool NamePart(char c) noexcept {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Edit distance, for suggesting the token a misspelling was meant to be.
std::size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The closest token of the feature, when the text is close enough to be a slip.
std::string_view Suggestion(const FeatureInfo& feature, std::string_view token) {
    std::string_view best;
    std::size_t bestDistance = 3;
    for (const auto* list : {&feature.fills, &feature.clears}) {
        for (std::string_view known : *list) {
            if (known.front() != token.front()) continue;
            const std::size_t distance = LowerAscii(known) == LowerAscii(token) ? 0 : Distance(known, token);
            if (distance < bestDistance) {
                best = known;
                bestDistance = distance;
            }
        }
    }
    return best;
}

std::string FeaturesFilling(std::string_view token) {
    std::string names;
    for (const FeatureInfo& info : Features()) {
        if (!ListsToken(info.fills, token)) continue;
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

} // namespace

std::string UnfilledMessage(const FeatureInfo& feature, std::string_view token) {
    std::string message = token.front() == '$' && token.size() > 1
                              ? std::string(token) + " is not a key token of " + std::string(feature.name)
                              : std::string(token) + " is not a token of " + std::string(feature.name);
    // A key token directly followed by more name characters is still replaced: the rest stays behind it.
    if (token.front() == '$') {
        for (std::string_view known : feature.fills) {
            if (known.front() == '$' && token.size() > known.size() && token.substr(0, known.size()) == known) {
                return message + ": the module replaces its beginning " + std::string(known) + " and leaves \"" +
                       std::string(token.substr(known.size())) + "\" behind the text";
            }
        }
    }
    if (const std::string others = FeaturesFilling(token); !others.empty()) {
        return message + " (only " + others + " fill it); it stays on every page as text";
    }
    if (const std::string_view suggestion = Suggestion(feature, token); !suggestion.empty()) {
        return message + "; it stays on every page as text (did you mean " + std::string(suggestion) + "?)";
    }
    return message + "; it stays on every page as text";
}

std::vector<TokenAt> TokensIn(std::string_view text) {
    std::vector<TokenAt> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if ((c == '%' || c == '$') && i + 1 < text.size() && NameStart(text[i + 1])) {
            std::size_t end = i + 2;
            while (end < text.size() && NamePart(text[end]))
                ++end;
            if (c == '$') {
                tokens.push_back({std::string(text.substr(i, end - i)), i});
                i = end;
                continue;
            }
            if (end < text.size() && text[end] == '%') {
                tokens.push_back({std::string(text.substr(i, end + 1 - i)), i});
                i = end + 1;
                continue;
            }
        }
        ++i;
    }
    return tokens;
}

bool ListsToken(std::span<const std::string_view> tokens, std::string_view token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

} // namespace blockpage::pages
