// The subcommands of blockpage, each with the options the command line gave it.
#pragma once

#include "features.h"
#include "tool_error.h"
#include "verdict_options.h"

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
    VerdictTexts verdict;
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
    unsigned screenshotTimeout = 30; // seconds a browser may take for one page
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

struct ServeOptions {
    HostChoice host;
    std::vector<std::string> listen; // ADDR:PORT each; default 127.0.0.1:8080
    unsigned threads = 2;
    std::string defaultLanguage = "en";
    std::optional<std::string> sinkhole; // a feature name: every other path is a block of it
    unsigned status = 403;               // of pages
    bool quiet = false;                  // no access log
    unsigned maxConnections = 10000;
    unsigned headerTimeout = 10; // seconds to send a request's headers
    unsigned idleTimeout = 30;   // seconds a keep-alive connection may wait for its next request
};
ExitStatus RunServe(const ServeOptions& options);

} // namespace blockpage::tool
