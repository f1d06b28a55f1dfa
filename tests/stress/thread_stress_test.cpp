// Many host threads on one component at once, as a filter's worker threads call it: compositions of every feature
// on shared providers, while other threads obtain and release providers, compose placeholders and call Construct
// with alternating settings. Built with ThreadSanitizer by the native-tsan preset; every build runs it.
#include "scenario.h"

#include <oru/byte_buffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace blockpage::test {
namespace {

using namespace scenario;
using cf::response_provider::IResponseProviderSetup;
using cf::response_provider::Settings;

constexpr char kUrl[] = "http://stress.example/<i>path</i>?q='1'&r=\"2\"";
// What the caller's string holds before a composition; longer than the string's inline buffer.
constexpr char kBefore[] = "the page as it was before the composition";

// Bounded work, sized for a two-core machine under ThreadSanitizer.
constexpr int kComposers = 4;
constexpr int kComposerRounds = 300;
constexpr int kObtainers = 2;
constexpr int kObtainerRounds = 60;
constexpr int kPlaceholderRounds = 2000;

// Collects what the threads found wrong; the first few texts are kept for the report.
class Findings {
public:
    void Add(std::string text) {
        const std::lock_guard lock(mutex_);
        if (texts_.size() < 10) texts_.push_back(std::move(text));
        ++count_;
    }
    std::size_t Count() const {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    std::string Texts() const {
        const std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& text : texts_) {
            all += "\n  " + text;
        }
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::size_t count_ = 0;
};

// Run on the instrumented host and on the host without instrumentation, whose services share nothing per call.
class ThreadStress : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        WriteFiles(templatesA_, translations_);
        // The second settings name a folder whose templates end in a marker, so a page shows which it came from.
        for (Feature feature : kFeatures) {
            templatesB_.Write(std::string(TemplateFile(feature)), TemplateText(feature) + "<!-- B -->");
        }
        settingsA_ = MakeSettings(templatesA_.Path());
        settingsB_ = MakeSettings(templatesB_.Path());
        cases_ = VerdictCases(kUrl);

        host::HostOptions options;
        options.translations = translations_.Path();
        options.instrumented = GetParam();
        host_ = std::make_unique<host::Host>(options);
        oru::objptr_t<IObjectFactory> factory = Factory();
        ASSERT_TRUE(factory);
        ASSERT_EQ(factory->CreateInstance(host_->Locator(), IResponseProviderSetup::kIid, setup_.PutVoid()), 0);
    }

    void TearDown() override {
        setup_.Reset();
        EXPECT_EQ(CanUnload(), 0) << "module objects still alive";
        EXPECT_EQ(host_->GetAllocator().LiveBlocks(), 0);
        EXPECT_EQ(host_->GetTracer().OutstandingBuffers(), 0u);
        EXPECT_EQ(host_->GetTracer().BadCommits(), 0u);
        host_.reset();
    }

    // Pages of every case on providers obtained under settings, without the time of day.
    std::vector<std::string> ReferencePages(const Settings& settings) {
        std::vector<std::string> pages;
        EXPECT_EQ(setup_->Construct(&settings), 0);
        Providers providers;
        for (Feature feature : kFeatures) {
            EXPECT_EQ(Obtain(setup_.get(), feature, kEnglish, providers), 0);
        }
        for (const VerdictCase& c : cases_) {
            oru::string8_t page;
            const oru::ResultCode result = c.compose(providers, &page);
            EXPECT_EQ(result, c.expected) << c.name;
            pages.push_back(result == 0 ? WithoutTime(Text(page)) : std::string());
        }
        return pages;
    }

    ScratchFolder templatesA_;
    ScratchFolder templatesB_;
    ScratchFolder translations_;
    Settings settingsA_;
    Settings settingsB_;
    std::vector<VerdictCase> cases_;
    std::unique_ptr<host::Host> host_;
    oru::objptr_t<IResponseProviderSetup> setup_;
};

TEST_P(ThreadStress, SharedProvidersAndRacingRequestsGiveWholePages) {
    const std::vector<std::string> pagesB = ReferencePages(settingsB_);
    const std::vector<std::string> pagesA = ReferencePages(settingsA_);
    Providers shared;
    for (Feature feature : kFeatures) {
        ASSERT_EQ(Obtain(setup_.get(), feature, kEnglish, shared), 0);
    }
    ASSERT_EQ(ObtainPlaceholders(setup_.get(), shared), 0);

    Findings findings;
    std::atomic<int> composersLeft{kComposers};
    std::atomic<std::uint64_t> pages{0};
    std::atomic<std::uint64_t> constructs{0};
    const auto start = std::chrono::steady_clock::now();

    // Compose every case on the shared providers, each thread starting at its own case; every other round into
    // the thread's one page string again, which then holds the page in place.
    const auto composer = [&](int index) {
        oru::string8_t reused;
        for (int round = 0; round < kComposerRounds; ++round) {
            for (std::size_t k = 0; k < cases_.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(index) * 5) % cases_.size();
                const VerdictCase& c = cases_[i];
                oru::string8_t fresh(kBefore);
                oru::string8_t& page = round % 2 ? reused : fresh;
                const std::string before = Text(page);
                const oru::ResultCode result = c.compose(shared, &page);
                pages.fetch_add(1, std::memory_order_relaxed);
                if (result != c.expected) {
                    findings.Add(c.name + ": result " + std::to_string(result));
                } else if (result == 0 && WithoutTime(Text(page)) != pagesA[i]) {
                    findings.Add(c.name + ": page differs from the one thread's page:\n" + Text(page));
                } else if (result != 0 && Text(page) != before) {
                    findings.Add(c.name + ": a failed composition changed the page");
                }
            }
        }
        composersLeft.fetch_sub(1);
    };

    // New providers of every feature, in turn in both languages, each composing one page before it goes. Their
    // templates come from whichever settings the Construct thread left, never a mix.
    const auto obtainer = [&](int index) {
        for (int round = 0; round < kObtainerRounds; ++round) {
            const std::uint32_t language = (round + index) % 2 ? kEnglish : kArabic;
            Providers own;
            for (Feature feature : kFeatures) {
                if (const oru::ResultCode got = Obtain(setup_.get(), feature, language, own); got != 0) {
                    findings.Add(std::string(FeatureName(feature)) + ": GetResponseProvider " + std::to_string(got));
                }
            }
            if (ObtainPlaceholders(setup_.get(), own) != 0) findings.Add("placeholders: GetResponseProvider failed");
            for (std::size_t i = 0; i < cases_.size(); ++i) {
                const VerdictCase& c = cases_[i];
                if (!own.Has(c.feature)) continue;
                oru::string8_t page;
                const oru::ResultCode result = c.compose(own, &page);
                pages.fetch_add(1, std::memory_order_relaxed);
                if (language != kEnglish) {
                    // Arabic pages have texts of their own; the result and a whole page are what count.
                    if (result > 0) findings.Add(c.name + ": positive result");
                    if (result == 0 && Text(page).find("</html>") == std::string::npos) {
                        findings.Add(c.name + ": Arabic page cut short");
                    }
                    continue;
                }
                if (result != c.expected) {
                    findings.Add(c.name + " on a new provider: result " + std::to_string(result));
                } else if (result == 0) {
                    const std::string text = WithoutTime(Text(page));
                    if (text != pagesA[i] && text != pagesB[i]) {
                        findings.Add(c.name + ": a page from neither settings:\n" + Text(page));
                    }
                }
            }
            own.Reset();
        }
    };

    const auto placeholders = [&] {
        for (int round = 0; round < kPlaceholderRounds; ++round) {
            const bool flash = round % 2 != 0;
            const oru::string16_t address = Wide(flash ? "http://x.example/a.swf" : "http://x.example/a.png");
            oru::ByteBuffer body(round % 3 ? &host_->GetAllocator() : nullptr);
            oru::string16_t type;
            oru::objptr_t<IBlockedResourceProvider> provider = shared.placeholders;
            if (round % 50 == 0) {
                Providers own;
                if (ObtainPlaceholders(setup_.get(), own) != 0)
                    findings.Add("placeholders: GetResponseProvider failed");
                provider = own.placeholders;
            }
            if (!provider || provider->ComposeBlockedResource(&address, 0, &body, &type) != 0) {
                findings.Add("ComposeBlockedResource failed");
            } else if (body.size() != (flash ? kSwfSize : kGifSize)) {
                findings.Add("placeholder of " + std::to_string(body.size()) + " bytes");
            }
        }
    };

    const auto constructor = [&] {
        for (int i = 0; composersLeft.load() > 0 && i < 20000; ++i) {
            if (setup_->Construct(i % 2 ? &settingsA_ : &settingsB_) != 0) findings.Add("Construct failed");
            constructs.fetch_add(1, std::memory_order_relaxed);
            if (i % 8 == 0) std::this_thread::yield();
        }
        // Compositions on the shared providers do not depend on the settings; leave A for the rest.
        if (setup_->Construct(&settingsA_) != 0) findings.Add("Construct failed");
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kComposers; ++i) {
        threads.emplace_back(composer, i);
    }
    for (int i = 0; i < kObtainers; ++i) {
        threads.emplace_back(obtainer, i);
    }
    threads.emplace_back(placeholders);
    threads.emplace_back(constructor);
    for (std::thread& thread : threads) {
        thread.join();
    }
    shared.Reset();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ stress   ] %zu threads: %llu pages, %llu Construct calls in %.2f s\n", threads.size(),
                static_cast<unsigned long long>(pages.load()), static_cast<unsigned long long>(constructs.load()),
                seconds);
    EXPECT_EQ(findings.Count(), 0u) << findings.Texts();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ThreadStress, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Instrumented" : "Uninstrumented";
                         });

} // namespace
} // namespace blockpage::test
