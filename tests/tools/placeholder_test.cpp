// blockpage placeholder: the module's GIF and SWF answers and their content types.
#include "tool_fixture.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::test {
namespace {

// A requested address and the answer expected for it: the exact length of the body, the characters
// it begins with and the type that is announced.
struct Case {
    const char* resource;
    std::size_t size;
    const char* signature;
    const char* contentType;
};

// The extension decides, without regard to case or a query string. ".swf" in a folder name does
// not count, and an address with another extension or none gets the GIF.
constexpr Case kCases[] = {
    {"http://media.example.com/intro.swf", 37, "FWS", "application/x-shockwave-flash"},
    {"http://media.example.com/INTRO.SWF?autoplay=1", 37, "FWS", "application/x-shockwave-flash"},
    {"http://media.example.com/swf.d/banner.png", 43, "GIF89a", "image/gif"},
    {"http://ads.example.com/pixel", 43, "GIF89a", "image/gif"},
};

TEST(Placeholder, OutWritesTheBodyAndPrintsTheContentType) {
    const ScratchFolder folder;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.resource);
        const ToolResult result = RunTool({"placeholder", c.resource, "--out", folder.Arg("body")});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Lines(result.out), std::vector<std::string>{c.contentType});
        EXPECT_EQ(result.err, "");
        const std::string body = ReadFile(folder.Path() / "body");
        EXPECT_EQ(body.size(), c.size);
        EXPECT_EQ(body.rfind(c.signature, 0), 0u);
    }
}

TEST(Placeholder, WithoutOutTheBodyGoesToStandardOutputAndTheTypeToStandardError) {
    const ToolResult gif = RunTool({"placeholder", "http://ads.example.com/pixel.gif"});
    ASSERT_EQ(gif.status, 0) << gif.err;
    // The length of 43 is given because the body contains NUL bytes. Built from the literal alone,
    // the string would end at the first of them, after 7 bytes.
    EXPECT_EQ(gif.out, std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00"
                                   "\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                                   43));
    EXPECT_EQ(Lines(gif.err), std::vector<std::string>{"image/gif"});
}

} // namespace
} // namespace blockpage::test
