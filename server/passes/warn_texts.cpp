/*
 * Pairs the keys of the two warn texts with their built-in English and hands them to
 * LanguageTexts, with or without a folder of translations.
 */
#include "warn_texts.h"

#include <array>

namespace blockpage::server::passes {

namespace {

constexpr std::array<pages::TextKey, 2> kKeys{{
    {"WarnReason", "This site is not blocked outright: you may continue to it if you need to."},
    {"WarnContinue", "Continue to the site"},
}};

} // namespace

WarnTexts::WarnTexts() : texts_(kKeys) {}

WarnTexts::WarnTexts(const std::filesystem::path& translations)
    : texts_(kKeys, translations, "warn.json", pages::TextFallback::kWholeFile) {}

} // namespace blockpage::server::passes
