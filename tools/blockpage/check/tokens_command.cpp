// blockpage tokens: the module's token table, per feature.
#include "command_options.h"
#include "commands.h"

#include <page_tokens.h>

#include <cstdio>
#include <string>

namespace blockpage::tool {

namespace {

struct TokensOptions {
    const pages::FeatureInfo* feature = nullptr; // all features when null
};

namespace tokens = blockpage::tokens;

// A value without a case gives an empty string, which prints as a blank stage column.
const char* StageName(tokens::Stage stage) {
    switch (stage) {
    case tokens::Stage::kLoad:
        return "load";
    case tokens::Stage::kInitialise:
        return "initialise";
    case tokens::Stage::kCompose:
        return "compose";
    }
    return "";
}

// The separator goes in only once text holds something: two keys A and B give "A, B", no keys an
// empty string.
std::string Keys(const tokens::TokenEntry& entry) {
    std::string text;
    for (std::string_view key : entry.keys)
        text += (text.empty() ? "" : ", ") + std::string(key);
    return text;
}

std::string Source(const tokens::TokenEntry& entry) {
    switch (entry.source) {
    case tokens::Source::kModule:
        return "module: " + std::string(entry.value);
    case tokens::Source::kProduct:
        return "key ProductName_<%ProductType%>_Full: " + std::string(entry.value);
    case tokens::Source::kKey:
        return std::string(entry.keys.size() == 1 ? "key " : "keys ") + Keys(entry) + ": " + std::string(entry.value);
    case tokens::Source::kVerdict:
        return "verdict: " + std::string(entry.value) + ", HTML-escaped";
    }
    return "";
}

// A string_view need not end in a null byte, so the token is printed with its length. Tokens
// longer than 30 characters are not cut; they push the later columns to the right.
void Line(std::string_view token, const char* stage, const std::string& source) {
    std::printf("  %-30.*s %-11s %s\n", static_cast<int>(token.size()), token.data(), stage, source.c_str());
}

void PrintFeature(const pages::FeatureInfo& feature) {
    std::printf("%.*s (%.*s):\n", static_cast<int>(feature.name.size()), feature.name.data(),
                static_cast<int>(feature.templateFile.size()), feature.templateFile.data());
    for (const tokens::TokenEntry& entry : tokens::kTokens) {
        if (entry.fills & feature.bit) {
            std::string source = Source(entry);
            if (entry.optional) source += " (optional: its key is asked only when the template holds the token)";
            Line(entry.token, StageName(entry.stage), source);
        } else if (entry.clears & feature.bit) {
            Line(entry.token, StageName(entry.stage), "removed (this feature has no such value)");
        }
    }
    for (const tokens::OptionalKey& key : tokens::kOptionalKeys) {
        if (!(key.features & feature.bit)) continue;
        const std::string use = "optional key, asked once per provider: " + std::string(key.use);
        Line(key.key, "initialise", use);
    }
}

ExitStatus RunTokens(const TokensOptions& options) {
    bool first = true;
    for (const pages::FeatureInfo& feature : pages::Features()) {
        if (options.feature && options.feature != &feature) continue;
        if (!first) std::printf("\n");
        first = false;
        PrintFeature(feature);
    }
    std::fflush(stdout);
    return ExitStatus::kOk;
}

} // namespace

void AddTokensCommand(CLI::App& app) {
    auto feature = std::make_shared<std::optional<std::string>>();
    CLI::App* command = app.add_subcommand(
        "tokens", "List every token the module fills, per feature: at which stage and from which key or field");
    command->add_option("FEATURE", *feature, "Only this feature: one of " + pages::FeatureNames());

    RunsWith(*command, [feature] {
        TokensOptions options;
        if (*feature) options.feature = &FeatureNamed(**feature);
        return RunTokens(options);
    });
}

} // namespace blockpage::tool
