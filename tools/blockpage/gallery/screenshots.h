// Screenshots of composed pages with a headless Chromium.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace blockpage::tool {

struct Screenshot {
    std::filesystem::path page;  // an HTML file
    std::filesystem::path image; // the PNG to write
};

// The browser to use: the given one, else BLOCKPAGE_CHROMIUM, else chromium (or chromium-browser) on PATH.
std::optional<std::filesystem::path> FindBrowser(const std::optional<std::string>& option);

// Takes the screenshots, a few at a time, at 1024 by 900 pixels; each image is written whole or not at all. A
// browser that takes longer than timeout for a page is stopped, and the next page goes on. Returns one message per
// screenshot that failed.
std::vector<std::string> TakeScreenshots(const std::filesystem::path& browser, const std::vector<Screenshot>& shots,
                                         std::chrono::milliseconds timeout);

} // namespace blockpage::tool
