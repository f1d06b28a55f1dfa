// A host that reaches the module only through its two exports, with a temporary templates folder and
// translations, as a product's host would configure it.
#pragma once

#include <blockpage_host/host.h>
#include <blockpage_host/module_loader.h>
#include <blockpage_host/text.h>

#include <oru/blockpage.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

#include "../support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace blockpage::test {

namespace fs = std::filesystem;

// The module, loaded once per test program from BLOCKPAGE_MODULE.
host::ModuleLoader& Module();
oru::objptr_t<IObjectFactory> Factory();
oru::ResultCode CanUnload();

inline oru::string16_t Wide(std::string_view utf8) {
    return host::Utf8ToString16(utf8);
}
inline std::string Narrow(const oru::string16_t& text) {
    return host::String16ToUtf8(text);
}
std::string Text(const oru::string8_t& text);

// Translations used by the fixture: English (code 1) and Arabic (code 0), localization name "common".
void WriteTestTranslations(const ScratchFolder& folder);

struct FeatureFiles {
    const char* file;
    std::string_view text;
};

class ComponentTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kEnglish = 1;
    static constexpr std::uint32_t kArabic = 0;
    static constexpr std::uint32_t kHebrew = 9;

    void SetUp() override;
    void TearDown() override;

    // Settings naming the temporary templates folder, one file per feature and the localization "common".
    cf::response_provider::Settings MakeSettings() const;
    oru::ResultCode Configure();
    void WriteTemplate(const char* file, std::string_view text) const { templates_.Write(file, text); }

    template <class Source> oru::objptr_t<Source> SourceOf() const {
        oru::objptr_t<Source> source;
        EXPECT_EQ(setup_.QueryTo(source), 0);
        return source;
    }
    template <class Source>
    oru::ResultCode Get(std::uint32_t language, oru::objptr_t<typename Source::provider_type>& provider) const {
        return SourceOf<Source>()->GetResponseProvider(&language, provider.Put());
    }
    std::vector<std::string> Records() const { return host_->GetTracer().Records(); }

    ScratchFolder templates_;
    ScratchFolder translations_;
    std::unique_ptr<host::Host> host_;
    oru::objptr_t<cf::response_provider::IResponseProviderSetup> setup_;
};

} // namespace blockpage::test
