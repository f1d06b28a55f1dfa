// Points of the host contract (docs/host.md) that the other tests do not already show: which allocator the page
// carries back, how long the language value must live, what the module asks the environment and the resolver,
// and how a template file name is joined to the templates folder.
#include "module_fixture.h"

#include <memory>

namespace blockpage::test {
namespace {

using cf::file_download_control::FileDownloadControlVerdict;
using cf::response_provider::IFileDownloadControlProviderSource;
using Fdc = cf::file_download_control::IHttpResponseProvider;

std::string Compose(Fdc* provider) {
    const FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    oru::string8_t page;
    EXPECT_EQ(provider->ComposeNotificationHtml(&verdict, &page), 0);
    return Text(page);
}

class HostContractTest : public ComponentTest {
protected:
    // Composes one file download control page with the feature's localization name and template text.
    std::string Page(const char* localizationName, std::string_view templateText, std::uint32_t language = kEnglish) {
        WriteTemplate("fdc.html", templateText);
        cf::response_provider::Settings settings = MakeSettings();
        settings.fileDownloadControl.localizationName = Wide(localizationName);
        EXPECT_EQ(setup_->Construct(&settings), 0);
        oru::objptr_t<Fdc> provider;
        EXPECT_EQ(Get<IFileDownloadControlProviderSource>(language, provider), 0);
        return provider ? Compose(provider.get()) : "";
    }
};

TEST_F(HostContractTest, PageComesBackOnTheProcessHeapAndItsOldBufferGoesToItsAllocator) {
    ASSERT_EQ(Configure(), 0);
    WriteTemplate("fdc.html", "a page longer than the inline buffer of a string");
    oru::objptr_t<Fdc> provider;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    host::CountingAllocator& allocator = host_->GetAllocator();
    const std::int64_t before = allocator.LiveBlocks();
    oru::string8_t page(std::string(100, 'x').c_str(), &allocator);
    ASSERT_EQ(allocator.LiveBlocks(), before + 1);

    const FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t("u")};
    ASSERT_EQ(provider->ComposeNotificationHtml(&verdict, &page), 0);
    EXPECT_EQ(Text(page), "a page longer than the inline buffer of a string");
    EXPECT_EQ(page.allocator(), nullptr) << "the page carries the stored template's allocator: none";
    EXPECT_EQ(allocator.LiveBlocks(), before) << "the page's previous buffer went back to its allocator";
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST_F(HostContractTest, LanguageValueIsReadOnlyDuringTheRequest) {
    ASSERT_EQ(Configure(), 0);
    WriteTemplate("fdc.html", "<html %RTL_SUPPORT_TEXT_DIRECTION%>$PRODUCT");
    auto language = std::make_unique<std::uint32_t>(kArabic);
    oru::objptr_t<Fdc> provider;
    ASSERT_EQ(SourceOf<IFileDownloadControlProviderSource>()->GetResponseProvider(language.get(), provider.Put()), 0);
    language.reset(); // a later read by the module would be a use after free
    EXPECT_EQ(Compose(provider.get()), "<html dir=\"rtl\">\xD8\xAD\xD8\xA7\xD8\xB1\xD8\xB3");
}

TEST_F(HostContractTest, ProductTypeIsTheVariableTheEnvironmentExpands) {
    translations_.Write("en/office.json", R"({"ProductName_Office_Full": "Office Guard Plus", "FDKReason": "r"})");
    host_->GetEnvironment().Set(u"ProductType", u"Office");
    EXPECT_EQ(Page("office", "[$PRODUCT|$PRODNAME1|$PRODNAME2]"), "[Office Guard Plus|Office|Guard Plus]");
}

TEST_F(HostContractTest, ResolverTakesNamesWithoutBracesAndKnowsOnlyTimestamp) {
    translations_.Write("en/names.json",
                        R"({"FDKReason": "r", "MessageGeneratedTimestamp": "{timestamp} {TimestampX} {Other}"})");
    EXPECT_EQ(Page("names", "$MessageGeneratedTimestamp"), "timestamp TimestampX Other");
}

TEST_F(HostContractTest, TemplateFileNameIsAlwaysInsideTheFolder) {
    // An absolute-looking name is appended as it is; the path reaches the file system in UTF-8 on Linux.
    templates_.Write(fs::path(u8"s\u00fcb") / "fdc.html", "inside");
    cf::response_provider::Settings settings = MakeSettings();
    settings.fileDownloadControl.templateFile = Wide("/s\xC3\xBC"
                                                     "b\\fdc.html");
    ASSERT_EQ(setup_->Construct(&settings), 0);
    oru::objptr_t<Fdc> provider;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    EXPECT_EQ(Compose(provider.get()), "inside");
}

} // namespace
} // namespace blockpage::test
