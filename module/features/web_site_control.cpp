/*
 * Builds the reason text and picks the colours of a web site control page. A reason number is
 * checked against its key table and localized; for category matches, each category is named
 * through the host's view, paired with its reason, and the pairs are joined in one arena buffer
 * whose size is computed beforehand. CheckCategories has to accept the range before
 * CreateCategoriesDescription or Closing walks it.
 */
#include "features/web_site_control.h"

#include "engine/utf8_encoder.h"

#include <oru/category_info.h>

#include <boost/format.hpp>

#include <cstring>
#include <span>

namespace cf::web_site_control::http {
namespace {

// value is a zero-based index: with 5 keys, 4 would be the last valid one and 5 would throw, with
// the default kInvalidArgument code. pattern needs exactly one conversion, which receives value.
std::string_view LocalizeFromTable(std::uint32_t value, std::span<const std::string_view> keys, const char* pattern,
                                   const oru::ThrowSite& site, const localization::Utf8LocalizerWrapper& wrapper,
                                   helpers::ScratchArena& arena) {
    if (value >= keys.size()) helpers::ThrowLogicError((boost::format(pattern) % value).str(), site);
    return wrapper.LocalizeTo(arena, keys[value]);
}

// Returns the new write position. The size check keeps memcpy from being called with the null
// pointer an empty view may hold.
char* Put(char* out, std::string_view text) noexcept {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

} // namespace

std::string_view Traits::CreateVerdictReasonDescription(std::uint32_t verdictReason,
                                                        const localization::Utf8LocalizerWrapper& wrapper,
                                                        helpers::ScratchArena& arena) {
    return LocalizeFromTable(verdictReason, blockpage::tokens::keys::kWebSiteControlVerdictReasons,
                             "CreateVerdictReasonDescription: verdictReason is wrong: %08x!",
                             oru::site::kInvalidVerdictReason, wrapper, arena);
}

std::string_view Traits::CreateCategoryReasonDescription(std::uint32_t reason,
                                                         const localization::Utf8LocalizerWrapper& wrapper,
                                                         helpers::ScratchArena& arena) {
    return LocalizeFromTable(reason, blockpage::tokens::keys::kWebSiteControlCategoryReasons,
                             "CreateCategoryReasonDescription: verdictReason is wrong: %08x!",
                             oru::site::kInvalidCategoryReason, wrapper, arena);
}

void Traits::CheckCategories(const WebSiteControlVerdict& verdict) {
    const bool beginNull = verdict.categoriesBegin == nullptr;
    const bool endNull = verdict.categoriesEnd == nullptr;
    // Both ends null is a valid empty range. The null test comes first, so the order comparison
    // runs with two null or two non-null pointers.
    if (beginNull != endNull || verdict.categoriesEnd < verdict.categoriesBegin) {
        helpers::ThrowLogicError("category range is invalid", oru::site::kInvalidCategoryRange);
    }
}

std::string_view Traits::CreateCategoriesDescription(const WebSiteControlVerdict& verdict, ICategoryView* view,
                                                     std::string_view separator,
                                                     const localization::Utf8LocalizerWrapper& wrapper,
                                                     oru::ITracer* tracer, helpers::ScratchArena& arena) {
    // Each category's name and reason text first, in the order the categories come; then the joined text.
    const auto count = static_cast<std::size_t>(verdict.categoriesEnd - verdict.categoriesBegin);
    if (count == 0) return {};
    // Slot 2 * i holds a category's name and slot 2 * i + 1 its reason text.
    auto* parts = arena.AllocateArray<std::string_view>(2 * count);
    // Two categories with a two-byte separator need 3 * 2 + 1 * 2 = 8 bytes here; the loop adds
    // the names and reasons. count is at least 1, so count - 1 cannot wrap.
    std::size_t size = 3 * count + (count - 1) * separator.size(); // " (" and ")" for each, the separator between
    for (std::size_t i = 0; i < count; ++i) {
        const WebSiteCategoryMatch& match = verdict.categoriesBegin[i];
        CategoryInfo info{};
        info.name = oru::string16_t(&arena);
        const std::uint32_t id = match.categoryId;
        // A null view is treated as a failed lookup with kInvalidArgument, so it ends in the same
        // trace and exception.
        const oru::ResultCode code = view ? view->GetCategoryRecursive(&id, &info) : oru::rc::kInvalidArgument;
        if (oru::Failed(code)) {
            oru::TraceRecord record(tracer);
            if (record) {
                oru::TraceWriter writer(record);
                writer.WriteWideString(u"GetCategoryRecursive has failed, id - ");
                writer.WriteUnsigned(id);
            }
            throw oru::CheckResultFailedException(oru::string16_t(), oru::site::kCategoryNotNamed, code);
        }
        parts[2 * i] = helpers::ConvertToUtf8(arena, info.name);
        parts[2 * i + 1] = CreateCategoryReasonDescription(match.reason, wrapper, arena);
        size += parts[2 * i].size() + parts[2 * i + 1].size();
    }
    // The writes below must add up to exactly size, since Put checks no bounds.
    char* const text = arena.AllocateText(size);
    char* out = text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out = Put(out, separator);
        out = Put(out, parts[2 * i]);
        out = Put(out, " (");
        out = Put(out, parts[2 * i + 1]);
        out = Put(out, ")");
    }
    return {text, size};
}

// Red is for verdict reason 3 or for a category match with reason 1; the loop stops at the first
// such match. An empty or null range adds nothing, so verdictReason alone decides.
void Traits::Closing(helpers::PageComposition& page, const WebSiteControlVerdict& verdict) {
    bool red = verdict.verdictReason == 3;
    for (const WebSiteCategoryMatch* match = verdict.categoriesBegin; !red && match != verdict.categoriesEnd; ++match) {
        red = match->reason == 1;
    }
    response_provider::FillColours(page, red ? response_provider::kRedColours : response_provider::kAmberColours);
}

} // namespace cf::web_site_control::http
