// The bundled samples a test composes pages from (BLOCKPAGE_SAMPLES, set by the test's registration), as they
// are or copied for a test that edits them.
#pragma once

#include "common/paths.h"

#include <blockpage_host/text.h>

#include <filesystem>

namespace blockpage::test {

// The samples folder; empty when BLOCKPAGE_SAMPLES is not set.
inline std::filesystem::path SamplesFolder() {
    const auto samples = tool::EnvironmentValue("BLOCKPAGE_SAMPLES");
    return samples ? host::PathFromUtf8(*samples) : std::filesystem::path();
}

// Copies the samples' templates and translations into folder (its "templates" and "translations").
inline void CopySamples(const std::filesystem::path& folder) {
    const std::filesystem::path samples = SamplesFolder();
    std::filesystem::copy(samples / "templates", folder / "templates", std::filesystem::copy_options::recursive);
    std::filesystem::copy(samples / "translations", folder / "translations", std::filesystem::copy_options::recursive);
}

} // namespace blockpage::test
