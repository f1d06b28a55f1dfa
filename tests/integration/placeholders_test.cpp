// Blocked images and movies: the built-in GIF and SWF through the exports.
#include "module_fixture.h"

#include <oru/byte_buffer.h>

#include <cstdio>
#include <fstream>

namespace blockpage::test {
namespace {

using cf::response_provider::IBlockedResourceProviderSource;

class PlaceholdersTest : public ComponentTest {
protected:
    // The base class creates setup_, which SourceOf queries, so it runs first. This source accepts
    // a null language and is used without Configure.
    void SetUp() override {
        ComponentTest::SetUp();
        ASSERT_EQ(SourceOf<IBlockedResourceProviderSource>()->GetResponseProvider(nullptr, provider_.Put()), 0);
    }
    void TearDown() override {
        // The provider is a module object, and the base TearDown expects CanUnload to answer 0, so
        // it is released first.
        provider_.Reset();
        ComponentTest::TearDown();
    }
    std::pair<std::string, std::string> Compose(std::string_view resource, oru::ByteBuffer& body) {
        // The old type has 39 characters, more than either expected answer (29 and 9), so a tail
        // left from it would show in the comparison.
        oru::string16_t type(u"a previous and much longer content type");
        const oru::string16_t address = Wide(resource);
        EXPECT_EQ(provider_->ComposeBlockedResource(&address, 0xFFFFFFFFu, &body, &type), 0);
        // The body is copied by size because both formats contain zero bytes.
        return {std::string(reinterpret_cast<const char*>(body.data()), body.size()), Narrow(type)};
    }
    oru::objptr_t<IBlockedResourceProvider> provider_;
};

TEST_F(PlaceholdersTest, FlashAddressesGetTheMovieAndOthersTheImage) {
    struct Row {
        const char* resource;
        bool flash;
    };
    // The rows fix the rule: ".swf" in any case and at any position selects the movie, so
    // "/.swf/pic.png" counts although it ends in .png. The dot is required, ".sw" is too short,
    // and an empty address gets the image.
    const Row rows[] = {
        {"http://x/movie.swf", true},
        {"http://x/MOVIE.SWF", true},
        {"http://x/a.SwF?x=1", true},
        {"http://x/.swf/pic.png", true},
        {"http://x/pic.gif", false},
        {"http://x/swf", false},
        {"", false},
        {"http://x/a.sw", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.resource);
        // This body uses the host's allocator and ends with each pass, so the block count in
        // TearDown covers it as well.
        oru::ByteBuffer body(&host_->GetAllocator());
        const auto [bytes, type] = Compose(row.resource, body);
        if (row.flash) {
            // The exact sizes show that the complete file arrives; "FWS" is the signature of an
            // uncompressed SWF.
            EXPECT_EQ(bytes.size(), 37u);
            EXPECT_EQ(bytes.substr(0, 3), "FWS");
            EXPECT_EQ(type, "application/x-shockwave-flash");
        } else {
            EXPECT_EQ(bytes.size(), 43u);
            EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
            EXPECT_EQ(type, "image/gif");
        }
    }
}

TEST_F(PlaceholdersTest, EarlierBodyContentIsReplaced) {
    oru::ByteBuffer body;
    // If the image were appended, the size would be 143 and not 43. The last byte, 0x3B, is the
    // GIF trailer.
    const std::string junk(100, 'j');
    body.Append(junk.data(), junk.size());
    const auto [bytes, type] = Compose("a.gif", body);
    EXPECT_EQ(bytes.size(), 43u);
    EXPECT_EQ(bytes.back(), '\x3B');
}

TEST_F(PlaceholdersTest, NullOutputsFailWithInvalidArgument) {
    const oru::string16_t address = Wide("a.swf");
    oru::ByteBuffer body;
    oru::string16_t type;
    // One output is missing in each call. The body must stay empty in the second, so the missing
    // type has to be noticed before anything is written to the body. Each refusal leaves one
    // record.
    EXPECT_EQ(provider_->ComposeBlockedResource(&address, 0, nullptr, &type), oru::rc::kInvalidArgument);
    EXPECT_EQ(provider_->ComposeBlockedResource(&address, 0, &body, nullptr), oru::rc::kInvalidArgument);
    EXPECT_EQ(body.size(), 0u);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].rfind("CF\tResponseProvider\tcf\tresponse_provider\tInvalidArgumentException - ", 0), 0u)
        << records[0];
}

// The GIF as a decoder no one here wrote reads it: ImageMagick's identify, when installed.
TEST_F(PlaceholdersTest, GifDecodesAsOneTransparentPixel) {
    oru::ByteBuffer body;
    const auto [bytes, type] = Compose("pixel", body);
    const char* identify = std::getenv("BLOCKPAGE_IDENTIFY");
    // An unset and an empty variable both skip the test, but only after Compose has made its own
    // check.
    if (!identify || !*identify) GTEST_SKIP() << "BLOCKPAGE_IDENTIFY (ImageMagick identify) not given";
#if defined(_WIN32)
    GTEST_SKIP() << "decoded on the native build";
#else
    const fs::path file = templates_.Write("pixel.gif", bytes);
    // The format asks for width, height, alpha channel and the colour of the pixel at 0,0. The
    // quotes keep the shell from splitting the format or the path and from expanding the braces.
    const std::string command = std::string(identify) + " -format '%w %h %A %[pixel:p{0,0}]' '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const std::size_t n = std::fread(line, 1, sizeof line - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0);
    const std::string answer(line, n);
    // Size is checked first, then size with alpha, so a failure shows which of them is wrong. The
    // colour ends with its alpha value, and ",0)" means zero opacity.
    EXPECT_EQ(answer.rfind("1 1 ", 0), 0u) << answer;
    EXPECT_EQ(answer.rfind("1 1 True ", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 3), ",0)") << "the pixel is fully transparent: " << answer;
#endif
}

} // namespace
} // namespace blockpage::test
