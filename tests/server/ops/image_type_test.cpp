// The logo's type from its first bytes: each signature, the SVG prologue it may have, and near misses.
#include "server/ops/image_type.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace blockpage::ops {
namespace {

TEST(ImageType, FromTheFirstBytes) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        std::string_view type;
    } cases[] = {
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"\x89PNG\r\n\x1A"s, ""}, // cut short
        {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
        {"\xFF\xD8"s, ""},
        {"GIF87a", "image/gif"},
        {"GIF89a;", "image/gif"},
        {"GIF88a", ""},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, ""}, // a RIFF that is sound
        {"RIFF\x10\0\0\0WEB"s, ""},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made -->\n<!DOCTYPE svg>\n  <svg>", "image/svg+xml"},
        {"<svg/>", "image/svg+xml"},
        {"<svgx>", ""},
        {"<html><svg>", ""},           // an HTML document that holds an SVG is no image
        {"<!-- <svg> never ends", ""}, // a comment that does not end
        {"<?xml version=\"1.0\"?><html>", ""},
        {"", ""},
        {"plain text", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SniffImageType(c.bytes), c.type) << c.bytes;
    }
}

} // namespace
} // namespace blockpage::ops
