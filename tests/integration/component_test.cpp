// The component through the exports: settings, template loading, text direction, localizers, category views.
#include "module_fixture.h"

#include <thread>

namespace blockpage::test {
namespace {

using cf::file_download_control::FileDownloadControlVerdict;
using cf::response_provider::IBlockedResourceProviderSource;
using cf::response_provider::IFileDownloadControlProviderSource;
using cf::response_provider::IWebSiteControlProviderSource;
using Fdc = cf::file_download_control::IHttpResponseProvider;

// Runs the component through its interfaces against a host whose services can be told to fail. A
// typical test writes a template, applies settings with Configure or Construct, requests a
// provider for a language and composes a page from it. Settings can be replaced while requests
// run, and a provider goes on using the template it was created with. Many failures are checked
// twice, by the result code and by the trace record they leave.
constexpr oru::ResultCode kLogicError = static_cast<oru::ResultCode>(0x80000072u);

// The verdict holds zeros and the url, so the page varies only with the template and the url. The
// view is copied into a std::string first because c_str needs a terminating zero, which a view
// does not promise.
std::string Compose(Fdc* provider, std::string_view url = "u") {
    const FileDownloadControlVerdict verdict{{0, 0}, oru::string8_t(std::string(url).c_str())};
    oru::string8_t page;
    EXPECT_EQ(provider->ComposeNotificationHtml(&verdict, &page), 0);
    return Text(page);
}

TEST_F(ComponentTest, ConstructRefusesMissingSettingsAndKeepsTheOldOnes) {
    EXPECT_EQ(setup_->Construct(nullptr), kLogicError);
    WriteTemplate("fdc.html", "A");
    ASSERT_EQ(Configure(), 0);
    cf::response_provider::Settings noPath = MakeSettings();
    noPath.htmlTemplatesPath = oru::string16_t();
    EXPECT_EQ(setup_->Construct(&noPath), kLogicError);
    oru::objptr_t<Fdc> provider;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0) << "earlier settings still apply";
    EXPECT_EQ(Compose(provider.get()), "A");
    const auto records = Records();
    // Only the two refused Construct calls left records; the successful request in between added
    // none.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("settings are mandatory"), std::string::npos);
    EXPECT_NE(records[1].find("html templates path is required"), std::string::npos);

    // The templates path alone is enough, and the folder need not exist: a wrong path shows up
    // when a provider is requested.
    cf::response_provider::Settings onlyPath;
    onlyPath.htmlTemplatesPath = Wide("anywhere");
    EXPECT_EQ(setup_->Construct(&onlyPath), 0);
}

TEST_F(ComponentTest, ProviderOutMustBeNullAndLanguageGiven) {
    WriteTemplate("fdc.html", "A");
    ASSERT_EQ(Configure(), 0);
    const auto source = SourceOf<IFileDownloadControlProviderSource>();
    std::uint32_t language = kEnglish;
    // Any non-null address will do, as it is compared and never dereferenced. A filled output is
    // refused and left as it was, so a reference held there would not be lost.
    Fdc* sentinel = reinterpret_cast<Fdc*>(&language);
    Fdc* provider = sentinel;
    EXPECT_EQ(source->GetResponseProvider(&language, &provider), kLogicError);
    EXPECT_EQ(provider, sentinel);
    EXPECT_EQ(source->GetResponseProvider(&language, nullptr), kLogicError);
    provider = nullptr;
    EXPECT_EQ(source->GetResponseProvider(nullptr, &provider), kLogicError);
    EXPECT_EQ(provider, nullptr);
    const auto records = Records();
    // Each of the three refused calls leaves one record, in call order, so index 2 belongs to the
    // null language.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].find("provider is mandatory"), std::string::npos);
    EXPECT_NE(records[2].find("language is mandatory"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so the record has to begin
    // with this text.
    EXPECT_EQ(records[2].rfind("CF\tResponseProvider\tcf::response_provider::ResponseProvider::GetResponseProvider", 0),
              0u);
}

TEST_F(ComponentTest, TemplateFailuresCarryTheWindowsErrorTranslation) {
    // Succeeds with no template on disk, because files are opened for a provider request and not
    // for the settings.
    ASSERT_EQ(Configure(), 0);
    struct Row {
        const char* name;
        const char* file;
        oru::ResultCode code;
    };
    fs::create_directories(templates_.Path() / "folder.html");
    // A missing file and a missing folder keep separate codes. The last two rows both end at an
    // existing folder, one by its name and one by an empty file name, and share a third code.
    const Row rows[] = {
        {"missing file", "fdc.html", static_cast<oru::ResultCode>(0x80010102u)},
        {"missing folder", "no-such-folder\\fdc.html", static_cast<oru::ResultCode>(0x80010103u)},
        {"folder as template", "folder.html", static_cast<oru::ResultCode>(0x80000045u)},
        {"empty file name: the folder itself", "", static_cast<oru::ResultCode>(0x80000045u)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so the single record expected below comes from this row's request.
        host_->GetTracer().Clear();
        cf::response_provider::Settings settings = MakeSettings();
        settings.fileDownloadControl.templateFile = Wide(row.file);
        ASSERT_EQ(setup_->Construct(&settings), 0);
        oru::objptr_t<Fdc> provider;
        EXPECT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), row.code);
        EXPECT_FALSE(provider);
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find("SystemException - failed to load html template: 0x"), std::string::npos)
            << records[0];
    }
}

TEST_F(ComponentTest, TemplatePathJoinsWithOneSeparator) {
    WriteTemplate("sub/fdc.html", "joined");
    // The folder is given without a separator, with a backslash and with a slash, and each form
    // must reach the same file.
    for (const char* folderEnd : {"", "\\", "/"}) {
        SCOPED_TRACE(folderEnd);
        cf::response_provider::Settings settings = MakeSettings();
        settings.htmlTemplatesPath = oru::string16_t((templates_.Path() / "sub").u16string().c_str());
        settings.htmlTemplatesPath.append(Wide(folderEnd));
        settings.fileDownloadControl.templateFile = Wide("fdc.html");
        ASSERT_EQ(setup_->Construct(&settings), 0);
        oru::objptr_t<Fdc> provider;
        ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
        EXPECT_EQ(Compose(provider.get()), "joined");
    }
}

TEST_F(ComponentTest, TemplateBytesStayAsStoredWithTheDirectionFilled) {
    // The zero byte is appended as a string of its own, since a literal converted to std::string
    // ends at its first zero. It and the leading UTF-8 byte order mark must reach the page
    // unchanged, so the template cannot be treated as zero-terminated text.
    const std::string bytes = std::string("\xEF\xBB\xBF<html %RTL_SUPPORT_TEXT_DIRECTION%>") + std::string(1, '\0') +
                              "<p %RTL_SUPPORT_TEXT_DIRECTION%>";
    WriteTemplate("fdc.html", bytes);
    ASSERT_EQ(Configure(), 0);
    const std::string tail = std::string(1, '\0') + "<p ";
    struct Row {
        std::uint32_t language;
        const char* direction;
    };
    // The template holds the placeholder twice, on either side of the zero byte, and both must be
    // filled. Language 2 shows that a value other than the three named ones gets left to right.
    for (const Row row : {Row{kArabic, "dir=\"rtl\""}, Row{kHebrew, "dir=\"rtl\""}, Row{kEnglish, "dir=\"ltr\""},
                          Row{2, "dir=\"ltr\""}}) {
        oru::objptr_t<Fdc> provider;
        ASSERT_EQ(Get<IFileDownloadControlProviderSource>(row.language, provider), 0);
        EXPECT_EQ(Compose(provider.get()),
                  std::string("\xEF\xBB\xBF<html ") + row.direction + ">" + tail + row.direction + ">");
    }
}

TEST_F(ComponentTest, EveryRequestReadsTheTemplateAgain) {
    WriteTemplate("fdc.html", "first");
    ASSERT_EQ(Configure(), 0);
    oru::objptr_t<Fdc> one;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, one), 0);
    // The file changes while the first provider is alive. The next request must see the new text
    // without another Construct, and the first provider must keep the old one.
    WriteTemplate("fdc.html", "second");
    oru::objptr_t<Fdc> two;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, two), 0);
    EXPECT_NE(one.get(), two.get());
    EXPECT_EQ(Compose(one.get()), "first");
    EXPECT_EQ(Compose(two.get()), "second");
}

TEST_F(ComponentTest, ProvidersOutliveTheComponent) {
    WriteTemplate("fdc.html", "%URLTOREPORT%");
    ASSERT_EQ(Configure(), 0);
    oru::objptr_t<Fdc> provider;
    ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
    // Gives up the fixture's reference to the component. The provider still runs code from the
    // module, so CanUnload must not answer 0 while it lives.
    setup_.Reset();
    EXPECT_EQ(CanUnload(), 1);
    EXPECT_EQ(Compose(provider.get(), "kept"), "kept");
}

TEST_F(ComponentTest, LocalizerAndCategoryViewFailuresCarryTheirCodes) {
    WriteTemplate("wsc.html", "x");
    ASSERT_EQ(Configure(), 0);
    using Wsc = cf::web_site_control::http::IHttpResponseProvider;
    oru::objptr_t<Wsc> provider;

    host_->GetLocator().FailInterface(cf::categorization::wcc_view::ICategoryViewFactory::kIid, oru::rc::kNotFound);
    EXPECT_EQ(Get<IWebSiteControlProviderSource>(kEnglish, provider), static_cast<oru::ResultCode>(0x8000004Cu));
    EXPECT_NE(Records().back().find("Can't get interface - cf::categorization::wcc_view::ICategoryViewFactory"),
              std::string::npos);
    // Lifted before the next fault is set; otherwise the category view lookup would go on failing
    // in the requests below.
    host_->GetLocator().Restore(cf::categorization::wcc_view::ICategoryViewFactory::kIid);

    // FailNext covers a single call, so this fault and the next one need no Restore.
    host_->GetLocalizationManager().CreateLocalizerFault().FailNext();
    EXPECT_EQ(Get<IWebSiteControlProviderSource>(kEnglish, provider), oru::rc::kUnspecified);
    EXPECT_NE(Records().back().find("failed to create localizer"), std::string::npos);

    host_->GetCategoryViewFactory().CreateViewFault().FailNext();
    EXPECT_EQ(Get<IWebSiteControlProviderSource>(kEnglish, provider), oru::rc::kUnspecified);
    EXPECT_NE(Records().back().find("CheckResultFailedException"), std::string::npos);

    EXPECT_EQ(Get<IWebSiteControlProviderSource>(kEnglish, provider), 0) << "a failed lookup is tried again";
}

TEST_F(ComponentTest, TwoThreadsFindTheCategoryViewFactoryOnce) {
    WriteTemplate("wsc.html", "x");
    ASSERT_EQ(Configure(), 0);
    // Lookups made during setup are dropped, so the count at the end covers only the requests of
    // the two threads.
    host_->GetLocator().ResetCounts();
    using Wsc = cf::web_site_control::http::IHttpResponseProvider;
    auto request = [this] {
        for (int i = 0; i < 20; ++i) {
            oru::objptr_t<Wsc> provider;
            EXPECT_EQ(Get<IWebSiteControlProviderSource>(kEnglish, provider), 0);
        }
    };
    std::thread a(request), b(request);
    a.join();
    b.join();
    // Two threads with 20 requests each make 40 requests but a single lookup. The factory is kept
    // after the first success, and threads that arrive together must not both look it up.
    EXPECT_EQ(host_->GetLocator().Lookups(cf::categorization::wcc_view::ICategoryViewFactory::kIid), 1u);
}

TEST_F(ComponentTest, ConstructRacingRequestsNeverTearsTheSettings) {
    WriteTemplate("a/fdc.html", "A");
    WriteTemplate("b/fdc.html", "B");
    cf::response_provider::Settings a = MakeSettings();
    cf::response_provider::Settings b = MakeSettings();
    a.htmlTemplatesPath = oru::string16_t((templates_.Path() / "a").u16string().c_str());
    b.htmlTemplatesPath = oru::string16_t((templates_.Path() / "b").u16string().c_str());
    // Applied before the writer starts, so even the first request finds complete settings.
    ASSERT_EQ(setup_->Construct(&a), 0);
    std::atomic<bool> done{false};
    // Even rounds apply b and odd rounds a, until the reading loop has finished.
    std::thread writer([&] {
        for (int i = 0; !done; ++i)
            EXPECT_EQ(setup_->Construct(i % 2 ? &a : &b), 0);
    });
    for (int i = 0; i < 200; ++i) {
        oru::objptr_t<Fdc> provider;
        ASSERT_EQ(Get<IFileDownloadControlProviderSource>(kEnglish, provider), 0);
        const std::string page = Compose(provider.get());
        // Either page is right, depending on which settings the request caught. A path mixed from
        // both would fail to load or give another text.
        EXPECT_TRUE(page == "A" || page == "B") << page;
    }
    // Must come before the join, as the writer loops until it sees the flag.
    done = true;
    writer.join();
}

TEST_F(ComponentTest, PlaceholdersNeedNoSettingsNorLanguage) {
    oru::objptr_t<IBlockedResourceProvider> provider;
    const auto source = SourceOf<IBlockedResourceProviderSource>();
    // Configure was not called and the language is null, which the file download source refuses;
    // placeholders depend on neither.
    ASSERT_EQ(source->GetResponseProvider(nullptr, provider.Put()), 0);
    ASSERT_TRUE(provider);
    oru::objptr_t<IObject> same;
    EXPECT_EQ(provider.QueryTo(same, 0x3621D292u), 0);
    EXPECT_EQ(provider.QueryTo(same, 0xB5AC6FCAu), static_cast<oru::ResultCode>(0x80000001u));
}

} // namespace
} // namespace blockpage::test
