#include "module_responder.h"

#include "../../support/samples.h"
#include "common/paths.h"

#include <blockpage_host/language_table.h>

namespace blockpage::test {

namespace {

const host::Language& English() {
    return *host::LanguageTable::Default().FindByFolder("en");
}

} // namespace

void ModuleResponderTest::SetUp() {
    ASSERT_FALSE(SamplesFolder().empty()) << "BLOCKPAGE_SAMPLES is not set";
    Load(SamplesFolder() / "templates", SamplesFolder() / "translations");
}

void ModuleResponderTest::TearDown() {
    table_ = nullptr;
    session_ = nullptr;
}

void ModuleResponderTest::Load(const std::filesystem::path& templates, const std::filesystem::path& translations) {
    table_ = nullptr;
    pages::SessionOptions options;
    options.module = tool::ModulePath(std::nullopt); // BLOCKPAGE_MODULE
    options.translations = translations;
    options.instrumented = false;
    session_ = std::make_unique<pages::ModuleSession>(options);
    session_->Configure(templates);
    MakeTable(translations);
}

void ModuleResponderTest::MakeTable(const std::filesystem::path& translations) {
    table_ = std::make_unique<server::ProviderTable>(*session_, translations, English(),
                                                     [this](const std::string& line) { log_.push_back(line); });
}

std::unique_ptr<server::BlockResponder> ModuleResponderTest::Responder(server::ResponderOptions options) const {
    if (!options.defaultLanguage) options.defaultLanguage = &English();
    return std::make_unique<server::BlockResponder>(*table_, options, [](const std::string&) {});
}

} // namespace blockpage::test
