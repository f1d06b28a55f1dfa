/*
 * Builds the reason lines as one HTML string. ReasonPartHtml looks up each label for the page's
 * language and hands it with its value to Line, which escapes both. ReasonLabels holds the texts:
 * the built-in ones alone, or those with the translations folder's over them.
 */
#include "server/responder/reason_part.h"

#include <blockpage_host/text.h>

#include <array>

namespace blockpage::server {

namespace {

// In the order of ReasonLabel's enumerators, since a label is looked up by its enumerator alone.
constexpr std::array<pages::TextKey, 4> kKeys{{
    {"ReasonRule", "Rule"},
    {"ReasonList", "List"},
    {"ReasonGroup", "Filter group"},
    {"ReasonReference", "Reference"},
}};

// open and close go in unescaped, so they must be fixed markup and never request text.
void Line(std::string& html, std::string_view label, std::string_view value, std::string_view open,
          std::string_view close) {
    html += "<dt>";
    html += host::EscapeHtml(label);
    html += "</dt><dd>";
    html += open;
    html += host::EscapeHtml(value);
    html += close;
    html += "</dd>";
}

} // namespace

ReasonLabels::ReasonLabels() : texts_(kKeys) {}

ReasonLabels::ReasonLabels(const std::filesystem::path& translations)
    : texts_(kKeys, translations, "reason.json", pages::TextFallback::kEachKey) {}

const std::string& ReasonLabels::Of(std::string_view language, ReasonLabel label) const {
    return texts_.Of(language, label);
}

std::string ReasonPartHtml(const ReasonLabels& labels, std::string_view language, const PageReason& reason,
                           std::string_view reference) {
    std::string html;
    // The values are references into reason, so nothing is copied before escaping.
    const struct {
        ReasonLabel label;
        const std::string& value;
    } lines[] = {
        {ReasonLabel::kRule, reason.rule}, {ReasonLabel::kList, reason.list}, {ReasonLabel::kGroup, reason.group}};
    for (const auto& line : lines) {
        if (!line.value.empty()) Line(html, labels.Of(language, line.label), line.value, "<bdi>", "</bdi>");
    }
    // Left to right on every page, as it is read out.
    Line(html, labels.Of(language, ReasonLabel::kReference), reference, "<code dir=\"ltr\">", "</code>");
    return html;
}

} // namespace blockpage::server
