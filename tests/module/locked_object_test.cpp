// LockedObject and its guard: early release, access after release, and two threads serialised on one value.
#include <component/component.h>

#include <component/locked_object.h>
#include <errors/logic_error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Settings = cf::response_provider::Settings;
using SettingsLock = cf::helpers::LockedObject<Settings>;
using FactoryRef = oru::objptr_t<cf::categorization::wcc_view::ICategoryViewFactory>;
using FactoryLock = cf::helpers::LockedObject<FactoryRef>;

// Runs the access and hands back the text of the LogicError it raises. When nothing is raised, a
// failure is recorded and the result is an empty string, so the caller's text checks run on it and
// fail as well. An exception of another type passes through to the test framework.
template <class F> std::string RaisedText(F&& access) {
    try {
        access();
    } catch (const cf::helpers::LogicError& e) {
        EXPECT_FALSE(e.Result().has_value()) << "no result code entry";
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// The first line names the operation; the description is the fixed text.
void ExpectReleasedError(const std::string& what, const std::string& function) {
    // With no newline in the text, find gives npos and substr keeps the whole string.
    const std::string first = what.substr(0, what.find('\n'));
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(first.rfind("helpers/sync/locked_object(", 0), 0u) << first;
    EXPECT_NE(first.find("): Throw in function " + function), std::string::npos) << first;
    // 21 is the length of "): Throw in function ", so the line has to end right after the function
    // name. Without this check a longer name that merely begins with the expected one would pass.
    EXPECT_EQ(first.size(), first.find("): Throw in function ") + 21 + function.size()) << first;
    EXPECT_NE(what.find("\n[cf::helpers::except_info::Description_*] = Released object access attempt\n"),
              std::string::npos)
        << what;
}

TEST(LockedObject, ReleasedGuardRaisesOnEveryAccess) {
    SettingsLock settings;
    {
        SettingsLock::Access guard(settings);
        guard->htmlTemplatesPath = u"C:\\templates";
        (*guard).antiPhishing.templateFile = u"ap.html";
        guard.Release();
        ExpectReleasedError(RaisedText([&] { (void)guard->htmlTemplatesPath; }),
                            "cf::helpers::detail::AccessImpl<struct cf::response_provider::Settings,class "
                            "oru::CriticalSection>::operator ->");
        ExpectReleasedError(RaisedText([&] { (void)*guard; }),
                            "cf::helpers::detail::AccessImpl<struct cf::response_provider::Settings,class "
                            "oru::CriticalSection>::operator *");
        guard.Release(); // a second release does nothing
    }
    // The text written before the release is read back through a new guard, so guards work on the
    // shared value and not on a copy of their own.
    const SettingsLock::Access again(settings);
    EXPECT_EQ(std::u16string(again->htmlTemplatesPath.data(), again->htmlTemplatesPath.size()), u"C:\\templates");

    FactoryLock factory;
    FactoryLock::Access guard(factory);
    // A null pointer as the locked value is still a valid access: the guard yields the objptr_t
    // itself. Only the release below turns the same expression into an error.
    EXPECT_EQ((*guard).get(), nullptr);
    guard.Release();
    ExpectReleasedError(RaisedText([&] { (void)*guard; }),
                        "cf::helpers::detail::AccessImpl<class oru::objptr_t<struct "
                        "cf::categorization::wcc_view::ICategoryViewFactory>,class oru::CriticalSection>::operator *");
}

// Critical sections are recursive: had the released guard left the lock again when it went, the guard taken after
// it on this thread would no longer hold the lock, and the other thread would get in.
TEST(LockedObject, DestructionAfterReleaseDoesNotLeaveTwice) {
    using namespace std::chrono_literals;
    SettingsLock settings;
    std::atomic<bool> otherIn{false};
    // Declared outside the block because the join has to wait until `second` is gone; joining
    // inside would deadlock, as `third` waits for that lock.
    std::thread other;
    {
        // Held by pointer so that the released guard can be destroyed while `second` is alive. As
        // plain locals they would go in reverse order, `second` first.
        auto first = std::make_unique<SettingsLock::Access>(settings);
        first->Release();
        const SettingsLock::Access second(settings);
        first.reset();
        other = std::thread([&] {
            const SettingsLock::Access third(settings);
            otherIn = true;
        });
        // Gives the other thread time to enter if the lock were free. A lock that is held
        // correctly passes here however slow the machine is.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(otherIn) << "the other thread got in while this one held the lock";
    }
    other.join();
    EXPECT_TRUE(otherIn);
}

TEST(LockedObject, ASecondGuardAsSoonAsTheFirstIsReleased) {
    SettingsLock settings;
    // Lives until the end of the test, so the other thread depends on Release alone to get the
    // lock.
    SettingsLock::Access first(settings);
    first->htmlTemplatesPath = u"written under the first guard";
    first.Release();
    std::u16string seen;
    std::thread other([&] {
        SettingsLock::Access guard(settings);
        seen.assign(guard->htmlTemplatesPath.data(), guard->htmlTemplatesPath.size());
        guard->htmlTemplatesPath = u"other thread";
    });
    other.join(); // would never return if the released guard still held the lock
    // The join orders the other thread's write to `seen` before this read, so no lock is needed
    // for it.
    EXPECT_EQ(seen, u"written under the first guard");
    const SettingsLock::Access check(settings);
    EXPECT_EQ(std::u16string(check->htmlTemplatesPath.data(), check->htmlTemplatesPath.size()), u"other thread");
}

TEST(LockedObject, TwoThreadsAreSerialised) {
    SettingsLock settings;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    constexpr int kRounds = 2000;
    const auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            SettingsLock::Access guard(settings);
            // fetch_add returns the earlier value: 0 means this thread is alone, 1 that the other
            // one is inside too.
            if (inside.fetch_add(1) != 0) ++overlaps;
            // Read, yield, write: lost updates show if the guards overlapped.
            const std::uint32_t size = guard->htmlTemplatesPath.size();
            std::this_thread::yield();
            guard->htmlTemplatesPath.resize(size + 1);
            // Runs before the guard's destructor frees the lock. Counting down after that would
            // let the other thread see 1 and report an overlap that never happened.
            inside.fetch_sub(1);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
    const SettingsLock::Access guard(settings);
    // Each round adds one unit, so two threads give 2 * 2000 = 4000; a lost update would leave
    // fewer.
    EXPECT_EQ(guard->htmlTemplatesPath.size(), 2u * kRounds);
}

} // namespace
