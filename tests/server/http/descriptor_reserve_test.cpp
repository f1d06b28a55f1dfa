// The descriptors the server keeps for its own needs: held from the start, all given back at once, and taken
// again only with as many free beside them; a refused take holds nothing more than before. (Windows has no
// descriptor limit of this kind: there the reserve holds nothing.)
#include "server/http/descriptor_reserve.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <dirent.h>

#include <sys/resource.h>

namespace {

namespace server = blockpage::server;

constexpr std::size_t kReserve = 8;

// The numbers of the descriptors open in this process, in order (the listing's own left out).
std::vector<std::size_t> OpenNumbers() {
    std::vector<std::size_t> numbers;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return numbers;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::stoi(name) == dirfd(listing)) continue;
        numbers.push_back(std::stoul(name));
    }
    closedir(listing);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::size_t OpenDescriptors() {
    return OpenNumbers().size();
}

// The soft open-file limit set so that exactly free descriptors can still be opened, and put back at the end.
class LimitAbove {
public:
    explicit LimitAbove(std::size_t free) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &before_), 0);
        Set(free);
    }
    ~LimitAbove() { setrlimit(RLIMIT_NOFILE, &before_); }
    LimitAbove(const LimitAbove&) = delete;
    LimitAbove& operator=(const LimitAbove&) = delete;
    LimitAbove(LimitAbove&&) = delete;
    LimitAbove& operator=(LimitAbove&&) = delete;

    void Set(std::size_t free) const {
        // The limit bounds descriptor numbers: the free ones are the numbers below it that are not open.
        const std::vector<std::size_t> open = OpenNumbers();
        std::size_t limit = 0;
        std::size_t below = 0; // open numbers below limit
        for (std::size_t left = free; left > 0 || (below < open.size() && open[below] == limit); ++limit) {
            if (below < open.size() && open[below] == limit) {
                ++below;
            } else {
                --left;
            }
        }
        rlimit wanted = before_;
        wanted.rlim_cur = static_cast<rlim_t>(limit);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &wanted), 0);
    }

private:
    rlimit before_{};
};

TEST(DescriptorReserve, HeldFromTheStartAndGivenBackWhole) {
    const std::size_t before = OpenDescriptors();
    {
        server::DescriptorReserve reserve(kReserve);
        EXPECT_EQ(OpenDescriptors(), before + kReserve);
        EXPECT_TRUE(reserve.Take()); // held already: nothing more opened
        EXPECT_EQ(OpenDescriptors(), before + kReserve);
        reserve.Release();
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(DescriptorReserve, TakenAgainOnlyWithAsManyFreeBesideIt) {
    struct Case {
        std::size_t freeAfterRelease; // descriptors the limit leaves free once the reserve is given back
        bool taken;
    };
    const Case cases[] = {{kReserve, false}, {2 * kReserve - 1, false}, {2 * kReserve, true}, {4 * kReserve, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeAfterRelease);
        server::DescriptorReserve reserve(kReserve);
        reserve.Release();
        const std::size_t before = OpenDescriptors();
        {
            const LimitAbove limit(c.freeAfterRelease);
            EXPECT_EQ(reserve.Take(), c.taken);
            EXPECT_EQ(OpenDescriptors(), before + (c.taken ? kReserve : 0));
            // Refused, it stays refused until there is room, and then it is taken.
            if (!c.taken) {
                EXPECT_FALSE(reserve.Take());
                limit.Set(2 * kReserve);
                EXPECT_TRUE(reserve.Take());
                EXPECT_EQ(OpenDescriptors(), before + kReserve);
            }
        }
    }
}

} // namespace

#endif
