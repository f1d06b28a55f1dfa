// The server's readers of what a client sends: the request target (split, query, percent-decoding, HTML
// unquoting, the verdict parameters and their values, e2guardian's redirect query), Accept, Accept-Language and
// Sec-Fetch-Dest.
//
// Input: the target, then the Accept, Accept-Language and Sec-Fetch-Dest values, separated by '\n' (missing ones
// are empty).
//
// Checked beyond the sanitizers: the parts of a target lie inside it; decoding never grows a text; a chosen
// language is one that was offered; an empty body always has a content type; a bad verdict value or language
// is a message, never an exception.
#include "pages/languages.h"
#include "pages/verdict_options.h"
#include "server/responder/answer_kind.h"
#include "server/responder/e2guardian_query.h"
#include "server/responder/language_negotiation.h"
#include "server/responder/query_string.h"
#include "server/responder/request_parameters.h"

#include <blockpage_host/language_table.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

namespace server = blockpage::server;
namespace pages = blockpage::pages;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 4> fields{};
    for (std::string_view& field : fields) {
        const std::size_t end = rest.find('\n');
        field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto [target, accept, acceptLanguage, secFetchDest] = fields;

    const server::TargetParts parts = server::SplitTarget(target);
    if (!Inside(parts.authority, target) || !Inside(parts.query, target)) Fail("a target part outside the target");
    if (!Inside(parts.path, target) && parts.path != "/") Fail("a path neither in the target nor '/'");
    if (server::PercentDecode(target).size() > target.size()) Fail("percent-decoding grew the text");
    if (server::HtmlUnquote(target).size() > target.size()) Fail("HTML unquoting grew the text");

    // e2guardian's redirect query: its part of the query and what it decodes lie within it.
    if (const auto e2guardian = server::ParseE2guardianQuery(parts.query)) {
        if (!Inside(e2guardian->ownQuery, parts.query)) Fail("e2guardian's own query outside the query");
        if (e2guardian->deniedUrl.size() > parts.query.size()) Fail("DENIEDURL grew in decoding");
        for (const std::string& name : e2guardian->categories) {
            if (name.empty() || server::CategoryNameKey(name).size() > name.size()) Fail("a category name grew");
        }
    }
    const server::RequestParameters parameters = server::ReadParameters(parts.query);
    const blockpage::host::Result<pages::Verdict> verdict = pages::ParseVerdict(parameters.verdict, "");
    if (!verdict && verdict.Error().empty()) Fail("a bad verdict without a message");
    if (parameters.language) {
        const auto language = pages::ParseLanguage(*parameters.language);
        if (language ? *language == nullptr : language.Error().empty()) Fail("a language neither found nor refused");
    }

    static const std::vector<const blockpage::host::Language*> offered = [] {
        std::vector<const blockpage::host::Language*> languages;
        const auto& all = blockpage::host::LanguageTable::Default().All();
        for (std::size_t i = 0; i < all.size(); i += 2) // every other one: some tags match no folder
            languages.push_back(&all[i]);
        return languages;
    }();
    if (const auto* chosen = server::NegotiateLanguage(acceptLanguage, offered);
        chosen && std::find(offered.begin(), offered.end(), chosen) == offered.end()) {
        Fail("a language that was not offered");
    }

    const std::string_view url = verdict ? std::string_view(verdict->url) : target;
    const server::AnswerChoice choice = server::ChooseAnswer(secFetchDest, accept, url);
    if (choice.kind == server::AnswerKind::kEmpty && choice.contentType.empty()) Fail("an empty body without a type");
    if (server::KindName(choice.kind).empty()) Fail("an answer kind without a name");
    return 0;
}
