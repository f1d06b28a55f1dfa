/*
 * Turns a web site control verdict into the reason text and the colour set of a block page. Reason
 * codes are used as positions in fixed key tables, and the key found there is localized through
 * the wrapper. A verdict decided by categories gets a list instead, built from the matches with
 * names from the category view and reasons from the second table. An unknown code or a failed
 * category lookup throws, so no partial reason text is returned. The functions keep no state
 * between calls, but the loops over matches rely on CheckCategories having accepted the range.
 */
#include "web_site_control_http_response_provider.h"

#include "../helpers/text/conversions.h"

#include <oru/category_info.h>

#include <boost/format.hpp>

namespace cf::web_site_control::http {
namespace {

// The bound is tested before the table is read, and count must equal the table's length. The
// function name and line come from the caller, so the error points at the description that was
// asked for and not at this helper. With count 4, value 4 throws with "00000004" in the message.
oru::string8_t LocalizeFromTable(std::uint32_t value, const char* const* keys, std::uint32_t count,
                                 const char* pattern, const char* function, int line,
                                 const localization::Utf8LocalizerWrapper& wrapper) {
    if (value >= count) {
        helpers::ThrowLogicError((boost::format(pattern) % value).str(), function, Traits::kSourceFile, line);
    }
    return wrapper.Localize(oru::string8_t(keys[value]));
}

} // namespace

// The position in kKeys is the numeric reason, so the order of the entries must not change: 2
// gives WSCVerdictReasonExclusiveWhiteList, and 5 or more throws.
oru::string8_t Traits::CreateVerdictReasonDescription(std::uint32_t verdictReason,
                                                      localization::Utf8LocalizerWrapper wrapper) {
    static constexpr const char* kKeys[] = {"WSCVerdictReasonNoReason", "WSCVerdictReasonWhiteList",
                                            "WSCVerdictReasonExclusiveWhiteList", "WSCVerdictReasonBlackList",
                                            "WSCVerdictReasonCategory"};
    return LocalizeFromTable(verdictReason, kKeys, 5, "CreateVerdictReasonDescription: verdictReason is wrong: %08x!",
                             "cf::web_site_control::http::ResponseProvider::CreateVerdictReasonDescription", 196,
                             wrapper);
}

oru::string8_t Traits::CreateCategoryReasonDescription(std::uint32_t reason,
                                                       localization::Utf8LocalizerWrapper wrapper) {
    static constexpr const char* kKeys[] = {"WSCCategoryReasonNoReason", "WSCCategoryReasonDatabase",
                                            "WSCCategoryReasonHeuristic", "WSCCategoryReasonCloud"};
    return LocalizeFromTable(reason, kKeys, 4, "CreateCategoryReasonDescription: verdictReason is wrong: %08x!",
                             "cf::web_site_control::http::ResponseProvider::CreateCategoryReasonDescription", 219,
                             wrapper);
}

// Two null ends are accepted as an empty range. The loops elsewhere stop only when match equals
// the end, so an inverted range would send them past it through foreign memory.
void Traits::CheckCategories(const WebSiteControlVerdict& verdict) {
    const bool beginNull = verdict.categoriesBegin == nullptr;
    const bool endNull = verdict.categoriesEnd == nullptr;
    if (beginNull != endNull || verdict.categoriesEnd < verdict.categoriesBegin) {
        helpers::ThrowLogicError("category range is invalid", kCompose, kSourceFile, __LINE__);
    }
}

oru::string8_t Traits::CreateCategoriesDescription(const WebSiteControlVerdict& verdict, ICategoryView* view,
                                                   const localization::Utf8LocalizerWrapper& wrapper,
                                                   oru::ITracer* tracer) {
    oru::string8_t text;
    for (const WebSiteCategoryMatch* match = verdict.categoriesBegin; match != verdict.categoriesEnd; ++match) {
        if (match != verdict.categoriesBegin) text.append(", ", 2);
        CategoryInfo info{};
        const std::uint32_t id = match->categoryId;
        // A missing view becomes an error code and so shares the trace and throw below with a
        // failed lookup. It matters only when there is a match: an empty range returns empty text
        // even without a view.
        const oru::ResultCode code = view ? view->GetCategoryRecursive(&id, &info) : oru::rc::kInvalidArgument;
        if (oru::Failed(code)) {
            // The category id goes to the trace because the exception carries just the result code
            // and source position.
            oru::TraceRecord record(tracer);
            if (record) {
                oru::TraceWriter writer(record);
                writer.WriteWideString(u"GetCategoryRecursive has failed, id - ");
                writer.WriteUnsigned(id);
            }
            throw oru::CheckResultFailedException(oru::string16_t(), kSourceFile, 167, code);
        }
        text.append(helpers::ConvertToUtf8(info.name));
        text.append(" (", 2);
        text.append(CreateCategoryReasonDescription(match->reason, wrapper));
        text.push_back(')');
    }
    return text;
}

// Red needs verdict reason 3 or at least one match with reason 1; everything else is amber. The
// matches count whatever the verdict reason is. For verdict reason 4, match reasons 2 and 1 give
// red, while 2 and 3 give amber.
void Traits::Closing(oru::string8_t& page, const WebSiteControlVerdict& verdict) {
    bool red = verdict.verdictReason == 3;
    for (const WebSiteCategoryMatch* match = verdict.categoriesBegin; !red && match != verdict.categoriesEnd; ++match) {
        red = match->reason == 1;
    }
    response_provider::FillColours(page, red ? response_provider::kRedColours : response_provider::kAmberColours);
}

} // namespace cf::web_site_control::http
