// The reason part of a page (at the template's <!--blockpage:reason-->, inside its details list): a <dt> and <dd>
// for each of the rule, the list and the filter group the filter named, none for one it did not name, and always
// the page's reference id, also in the page's access log line. Labels from <translations>/<language>/reason.json.
#pragma once

#include "pages/language_texts.h"
#include "server/responder/page_reason.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace blockpage::server {

enum class ReasonLabel {
    kRule,      // ReasonRule
    kList,      // ReasonList
    kGroup,     // ReasonGroup: the filter group
    kReference, // ReasonReference: the page's reference id
};

class ReasonLabels {
public:
    ReasonLabels();
    explicit ReasonLabels(const std::filesystem::path& translations);
    const std::string& Of(std::string_view language, ReasonLabel label) const;

private:
    pages::LanguageTexts texts_;
};

// The part's HTML: the values escaped, each in a <bdi> so that neither the page's direction nor the value's own
// reorders the other.
std::string ReasonPartHtml(const ReasonLabels& labels, std::string_view language, const PageReason& reason,
                           std::string_view reference);

} // namespace blockpage::server
