// The subcommands of blockpage, each with the options the command line gave it.
#pragma once

#include "features.h"
#include "tool_error.h"

#include <optional>
#include <string>
#include <vector>

namespace blockpage::tool {

// Where the module, the templates and the translations are, and how the host is set up.
struct HostChoice {
    std::optional<std::string> module;
    std::optional<std::string> templates;
    std::optional<std::string> translations;
    std::string productType = "Home";
    bool trace = false;
    bool strict = false; // a page that is not whole (tokens left, texts missing) fails
};

struct ComposeOptions {
    HostChoice host;
    const FeatureInfo* feature = nullptr;
    std::string language = "en";
    std::optional<std::string> templateFile; // one template file instead of the feature's in the folder
    std::optional<std::string> out;
    std::optional<std::string> url;
    std::optional<std::string> reason;           // internet usage control
    std::optional<std::string> detectSource;     // anti-phishing
    std::optional<std::string> detectType;       // anti-malware
    std::optional<std::string> verdictReason;    // web site control
    std::vector<std::string> categories;         // web site control, ID:REASON each
    std::optional<std::string> falsePositiveUrl; // anti-phishing, anti-malware, web site control
};
ExitStatus RunCompose(const ComposeOptions& options);

struct PlaceholderOptions {
    std::optional<std::string> module;
    std::string resource;
    std::optional<std::string> out;
};
ExitStatus RunPlaceholder(const PlaceholderOptions& options);

struct GalleryOptions {
    HostChoice host;
    std::string out = "blockpage-gallery";
    bool screenshots = false;
    std::optional<std::string> browser;
};
ExitStatus RunGallery(const GalleryOptions& options);

struct CheckOptions {
    std::optional<std::string> templates;
    std::optional<std::string> translations;
    std::string productType = "Home";
    const FeatureInfo* feature = nullptr; // only this feature's template and translation files
    bool strict = false;                  // warnings fail too
};
ExitStatus RunCheck(const CheckOptions& options);

struct TokensOptions {
    const FeatureInfo* feature = nullptr; // all features when null
};
ExitStatus RunTokens(const TokensOptions& options);

} // namespace blockpage::tool
