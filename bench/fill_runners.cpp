/*
 * Fills one workload's stored template with the values of its steps, by the engine, by Boost and,
 * where built in, by ctemplate. The constructor builds the token index first, since Engine reads
 * it, then keeps Engine's result as the reference page that the other ways must match byte for
 * byte and that Copy duplicates. After that the const methods only read the object's members and
 * keep their working state in locals, so several threads can fill pages from one object.
 */
#include "fill_runners.h"

#include "engine/abbreviate_text.h"
#include "engine/html_escape.h"
#include "engine/page_composition.h"
#include "engine/scratch_arena.h"

#include <boost/algorithm/string/replace.hpp>

#if defined(BLOCKPAGE_BENCH_CTEMPLATE)
#include <ctemplate/template.h>
#endif

#include <set>
#include <stdexcept>
#include <string_view>

namespace bench {
namespace {

constexpr std::string_view kComposeTokens[] = {
    "%URLTOREPORT%",      "%URLTOREPORTDIGEST%",    "%REASON_INFO%",
    "%DETECTSOURCE%",     "%FALSEPOSITIVEWARNURL%", "$FalsePositiveWarn",
    "%TITLE_BACKGROUND%", "%PANEL_BACKGROUND%",     "$MessageGeneratedTimestamp",
    "$PRODUCT",
};

// Copies nothing, so the text must outlive the view.
std::string_view View(const oru::string8_t& text) {
    return {text.data(), text.size()};
}

// The value of a step as the module inserts it.
oru::string8_t ReferenceValue(const Step& step) {
    switch (step.kind) {
    case Step::Kind::Escaped:
        return cf::helpers::EscapeHtml(step.value);
    case Step::Kind::Digest:
        // Abbreviating comes before escaping, so the cut can't split an entity such as &amp;. The
        // temporary string behind the view lives until the whole expression is done.
        return cf::helpers::EscapeHtml(View(cf::helpers::AbbreviateText(oru::string8_t(step.value.c_str()))));
    case Step::Kind::Plain:
        break;
    }
    return oru::string8_t(step.value.c_str());
}

} // namespace

FillRunners::FillRunners(Workload workload) : workload_(std::move(workload)) {
    // Engine hands this same stored text to the composition along with the index, so the two must
    // stay a pair.
    index_.Build(workload_.stored, kComposeTokens);
    oru::string8_t engine;
    Engine(engine);
    page_.assign(engine.data(), engine.size());
    oru::string8_t boost;
    Boost(boost);
    if (View(boost) != page_) throw std::logic_error(workload_.name + ": engine and Boost pages differ");

#if defined(BLOCKPAGE_BENCH_CTEMPLATE)
    // The same template with each step's token as a variable; verdict texts go through ctemplate's escaping.
    std::set<std::string> tokens;
    std::string text = workload_.stored;
    for (std::size_t i = 0; i < workload_.steps.size(); ++i) {
        const Step& step = workload_.steps[i];
        // The first step's replace_all leaves no such token behind, so a second step with it would
        // have no place for its variable.
        if (!tokens.insert(step.token).second) throw std::logic_error(workload_.name + ": a token fills twice");
        // Step 2 becomes {{S2}} when plain and {{S2:h}} otherwise, where :h is ctemplate's HTML
        // escaping.
        const std::string marker = "{{S" + std::to_string(i) + (step.kind == Step::Kind::Plain ? "" : ":h") + "}}";
        boost::algorithm::replace_all(text, step.token, marker);
        // Stored shortened but not escaped: the :h modifier escapes it on expansion, and doing it
        // here too would escape it twice.
        if (step.kind == Step::Kind::Digest) {
            const oru::string8_t digest = cf::helpers::AbbreviateText(oru::string8_t(step.value.c_str()));
            variables_.emplace_back("S" + std::to_string(i), std::string(digest.data(), digest.size()));
        } else {
            variables_.emplace_back("S" + std::to_string(i), step.value);
        }
    }
    ctemplateKey_ = "bench/" + workload_.name;
    // DO_NOT_STRIP keeps the template's white space, without which the pages could not match.
    // Ctemplate must ask with the same key and mode.
    ctemplate::StringToTemplateCache(ctemplateKey_, text, ctemplate::DO_NOT_STRIP);
    std::string rendered;
    Ctemplate(rendered);
    if (rendered != page_) throw std::logic_error(workload_.name + ": engine and ctemplate pages differ");
#endif
}

void FillRunners::Engine(oru::string8_t& page) const {
    // Declared before the composition and alive until WriteTo is done, because the escaped values
    // are views into it.
    cf::helpers::ScratchArena arena;
    cf::helpers::PageComposition composition(workload_.stored, index_, arena);
    for (const Step& step : workload_.steps) {
        std::string_view value = step.value;
        switch (step.kind) {
        case Step::Kind::Escaped:
            value = cf::helpers::EscapeHtml(arena, value);
            break;
        case Step::Kind::Digest:
            // A value of 40 bytes goes in whole; one of 41 is cut to its first 40 and gets the
            // marker.
            value = value.size() <= 40 ? cf::helpers::EscapeHtml(arena, value)
                                       : cf::helpers::EscapeHtml(arena, value.substr(0, 40), "<...>");
            break;
        case Step::Kind::Plain:
            break;
        }
        composition.Replace(step.token, value);
    }
    oru::string8_t result;
    composition.WriteTo(result);
    page = std::move(result);
}

void FillRunners::Boost(oru::string8_t& page) const {
    oru::string8_t result(workload_.stored.data(), workload_.stored.data() + workload_.stored.size());
    // Each step scans the whole page again, including text that earlier steps inserted, so the
    // order of the steps matters.
    for (const Step& step : workload_.steps) {
        // Named, so that the view passed to replace_all has a string to point into.
        const oru::string8_t value = ReferenceValue(step);
        boost::algorithm::replace_all(result, step.token, View(value));
    }
    page = std::move(result);
}

void FillRunners::Copy(oru::string8_t& page) const {
    oru::string8_t result(page_.data(), page_.data() + page_.size());
    page = std::move(result);
}

bool FillRunners::HasCtemplate() noexcept {
#if defined(BLOCKPAGE_BENCH_CTEMPLATE)
    return true;
#else
    return false;
#endif
}

void FillRunners::Ctemplate(std::string& page) const {
#if defined(BLOCKPAGE_BENCH_CTEMPLATE)
    // Filled afresh on each call, so setting the variables is part of the measured cost.
    ctemplate::TemplateDictionary dictionary("page");
    for (const auto& [name, value] : variables_)
        dictionary.SetValue(name, value);
    std::string result;
    ctemplate::ExpandTemplate(ctemplateKey_, ctemplate::DO_NOT_STRIP, &dictionary, &result);
    page = std::move(result);
#else
    page.clear();
#endif
}

} // namespace bench
