#include "case_generator.h"

#include <random>
#include <string>

namespace engine_test {
namespace {

// The compose tokens of the module and a few short ones that overlap themselves or each other.
const std::vector<std::string>& Tokens() {
    static const std::vector<std::string> tokens = {
        "%URLTOREPORT%",
        "%URLTOREPORTDIGEST%",
        "%REASON_INFO%",
        "%DETECTSOURCE%",
        "%FALSEPOSITIVEWARNURL%",
        "$FalsePositiveWarn",
        "%TITLE_BACKGROUND%",
        "%PANEL_BACKGROUND%",
        "$MessageGeneratedTimestamp",
        "%URL%",
        "%%",
        "aa",
        "aba",
        "%A%",
        "$Fal",
        "x",
    };
    return tokens;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    FillCase Next() {
        FillCase c;
        c.text = Text(Below(40));
        const std::size_t steps = 1 + Below(10);
        for (std::size_t i = 0; i < steps; ++i)
            c.steps.push_back({Token(), {}});
        for (std::size_t i = 0; i < steps; ++i)
            c.steps[i].value = Value(c, i);
        switch (Below(4)) {
        case 0:
            break; // nothing indexed: the engine searches the template itself
        case 1:
            c.indexed = Tokens();
            break;
        default:
            for (const std::string& token : Tokens()) {
                if (Below(2)) c.indexed.push_back(token);
            }
        }
        return c;
    }

private:
    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    const std::string& Token() {
        // The module's own tokens more often than the short ones.
        const std::size_t n = Tokens().size();
        return Tokens()[Below(3) ? Below(9) : Below(n)];
    }

    // A whole token, a head or a tail of one, or a few bytes that tokens are made of.
    std::string Fragment() {
        static const char* const kBytes[] = {"%", "$", "a", "b", "U", "R", "L", "_", "<", "&", "\"", "'", " "};
        const std::string& token = Tokens()[Below(Tokens().size())];
        switch (Below(6)) {
        case 0:
        case 1:
            return token;
        case 2:
            return token.substr(0, Below(token.size() + 1));
        case 3:
            return token.substr(Below(token.size() + 1));
        case 4:
            return std::string(1, static_cast<char>(Below(256)));
        default:
            return kBytes[Below(std::size(kBytes))];
        }
    }

    std::string Text(std::size_t fragments) {
        std::string text;
        for (std::size_t i = 0; i < fragments; ++i)
            text += Fragment();
        return text;
    }

    // The value of step i: often empty, or the token it replaces, or a later step's token whole or split.
    std::string Value(const FillCase& c, std::size_t i) {
        const std::string& own = c.steps[i].token;
        const std::string& later = c.steps[i + Below(c.steps.size() - i)].token;
        switch (Below(8)) {
        case 0:
            return {};
        case 1:
            return own;
        case 2:
            return own + Text(Below(3)) + own;
        case 3:
            return later;
        case 4:
            return later.substr(0, Below(later.size() + 1));
        case 5:
            return later.substr(Below(later.size() + 1));
        default:
            return Text(Below(6));
        }
    }

    std::mt19937 random_;
};

} // namespace

std::vector<FillCase> GenerateCases(std::uint32_t seed, std::size_t count) {
    Generator generator(seed);
    std::vector<FillCase> cases;
    cases.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        cases.push_back(generator.Next());
    return cases;
}

} // namespace engine_test
