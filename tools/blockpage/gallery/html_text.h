// Text for the gallery's own HTML.
#pragma once

#include <blockpage_host/text.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace blockpage::tool {

using host::EscapeHtml;

// A relative link to a file name: every byte outside the unreserved set percent-encoded.
std::string LinkTo(std::string_view fileName);

// The file: URL of an absolute path, for a browser.
std::string FileUrl(const std::filesystem::path& path);

} // namespace blockpage::tool
