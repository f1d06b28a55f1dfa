/*
 * Loads the module under test once for the whole program and gives each fixture test a new host
 * and setup object that talk through the module's exports. SetUp writes the translations, builds
 * the host on that folder, then asks the factory for the setup object. A test calls Configure, or
 * passes altered settings to Construct itself, before it asks for providers. TearDown releases the
 * setup object and then checks that nothing is left in the module or the host.
 */
#include "module_fixture.h"

#include "../support/test_texts.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace blockpage::test {

host::ModuleLoader& Module() {
    // Stays loaded to the end of the process, as in most hosts; what the module keeps in its statics stays
    // reachable for the leak checker.
    static host::ModuleLoader* loader = [] {
        const auto path = host::ModulePathFromEnvironment();
        if (!path) throw std::runtime_error("BLOCKPAGE_MODULE is not set");
        auto* opened = new host::ModuleLoader(*path);
        if (!opened->IsOpen()) throw std::runtime_error("cannot load the module: " + opened->Error());
        return opened;
    }();
    return *loader;
}

// EXPECT records a failure but cannot stop the test from here, so SetUp asserts on the returned
// pointer before using it.
oru::objptr_t<IObjectFactory> Factory() {
    oru::objptr_t<IObjectFactory> factory;
    EXPECT_EQ(Module().GetObjectFactory()(nullptr, cf::response_provider::kClassId, factory.Put()), 0);
    return factory;
}

oru::ResultCode CanUnload() {
    return Module().CanUnloadModule()();
}

// Copies by length, so zero bytes inside a page survive.
std::string Text(const oru::string8_t& text) {
    return std::string(text.data(), text.size());
}

void WriteTestTranslations(const ScratchFolder& folder) {
    folder.Write("en/common.json", EnglishTranslation("Generated."));
    // The raw literal leaves the escapes to the JSON parser; the pair d83c dfb2 is one character,
    // U+1F3B2, which takes two UTF-16 units.
    folder.Write("en/categories.json", R"({"1": "Gambling", "2": "Chat", "77": "Games \ud83c\udfb2"})");
    // The Arabic page in host_contract_test.cpp expects this product name as the bytes D8 AD D8 A7
    // D8 B1 D8 B3.
    folder.Write("ar/common.json", R"({"ProductName_Home_Full": "\u062d\u0627\u0631\u0633", "FDKReason": "x"})");
    folder.Write("he/common.json", R"({"FDKReason": "x"})");
    folder.Write("de/common.json", R"({"FDKReason": "x"})");
    folder.Write("ar/categories.json", R"({"1": "\u0642\u0645\u0627\u0631"})");
}

void ComponentTest::SetUp() {
    WriteTestTranslations(translations_);
    host::HostOptions options;
    options.translations = translations_.Path();
    // Made before the assertions below, because TearDown reads the host even after one of them
    // fails.
    host_ = std::make_unique<host::Host>(options);
    const oru::objptr_t<IObjectFactory> factory = Factory();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->CreateInstance(host_->Locator(), cf::response_provider::IResponseProviderSetup::kIid,
                                      setup_.PutVoid()),
              0);
}

void ComponentTest::TearDown() {
    // Must come first: the setup object is itself a live module object and would make the checks
    // below fail.
    setup_.Reset();
    EXPECT_EQ(CanUnload(), 0) << "module objects still alive";
    EXPECT_EQ(host_->GetAllocator().LiveBlocks(), 0) << "host allocator blocks leaked";
    EXPECT_EQ(host_->GetTracer().OutstandingBuffers(), 0u);
    host_.reset();
}

// Only names the template files; a test may write them after Construct.
cf::response_provider::Settings ComponentTest::MakeSettings() const {
    cf::response_provider::Settings settings;
    settings.htmlTemplatesPath = oru::string16_t(templates_.Path().u16string().c_str());
    const auto feature = [](cf::response_provider::FeatureTemplateSettings& f, const char* file) {
        f.templateFile = Wide(file);
        f.localizationName = Wide("common");
    };
    feature(settings.fileDownloadControl, "fdc.html");
    feature(settings.personalInfoControl, "pic.html");
    feature(settings.internetUsageControl, "iuc.html");
    feature(settings.antiPhishing, "ap.html");
    feature(settings.antiMalware, "am.html");
    feature(settings.webSiteControl, "wsc.html");
    return settings;
}

// The settings die when this returns, so Construct is their only reader.
oru::ResultCode ComponentTest::Configure() {
    const cf::response_provider::Settings settings = MakeSettings();
    return setup_->Construct(&settings);
}

} // namespace blockpage::test
