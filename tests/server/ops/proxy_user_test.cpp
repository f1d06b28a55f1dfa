// The user an ICAP client names: as sent, or base64 as Squid's icap_client_username_encode sends it; what cannot
// be a user name is none.
#include "server/ops/proxy_user.h"

#include <gtest/gtest.h>

#include <string>

namespace blockpage::server {
namespace {

TEST(ProxyUser, EncodingNamesAreExact) {
    EXPECT_EQ(ParseUserEncoding("plain"), UserEncoding::kPlain);
    EXPECT_EQ(ParseUserEncoding("base64"), UserEncoding::kBase64);
    EXPECT_EQ(ParseUserEncoding("Base64"), std::nullopt);
    EXPECT_EQ(ParseUserEncoding(""), std::nullopt);
}

TEST(ProxyUser, DecodesOrRefuses) {
    const std::string longest(kProxyUserLimit, 'u');
    const struct {
        std::string value;
        UserEncoding encoding;
        std::optional<std::string> user;
    } rows[] = {
        {"alice", UserEncoding::kPlain, "alice"},
        {"DOMAIN\\alice smith", UserEncoding::kPlain, "DOMAIN\\alice smith"},
        {"caf\xC3\xA9", UserEncoding::kPlain, "caf\xC3\xA9"},
        {longest, UserEncoding::kPlain, longest},
        {longest + "u", UserEncoding::kPlain, std::nullopt},
        {"", UserEncoding::kPlain, std::nullopt},
        {"a\tb", UserEncoding::kPlain, std::nullopt},
        {"a\x7F", UserEncoding::kPlain, std::nullopt},
        {"YWxpY2U=", UserEncoding::kPlain, "YWxpY2U="},
        {"YWxpY2U=", UserEncoding::kBase64, "alice"},
        {"Ym9i", UserEncoding::kBase64, "bob"},
        {"YWw=", UserEncoding::kBase64, "al"},
        {"YQ==", UserEncoding::kBase64, "a"},
        {"Y2Fmw6k=", UserEncoding::kBase64, "caf\xC3\xA9"},
        {"YWxpY2U", UserEncoding::kBase64, std::nullopt},   // no padding
        {"YW=pY2U=", UserEncoding::kBase64, std::nullopt},  // '=' inside
        {"YWxp Y2U=", UserEncoding::kBase64, std::nullopt}, // a space
        {"YR==", UserEncoding::kBase64, std::nullopt},      // bits set past the byte: another text for "a"
        {"YWxpY2U===", UserEncoding::kBase64, std::nullopt},
        {"====", UserEncoding::kBase64, std::nullopt},
        {"", UserEncoding::kBase64, std::nullopt},
        {"YQ0K", UserEncoding::kBase64, std::nullopt}, // "a\r\n": a control byte once decoded
        {"AA==", UserEncoding::kBase64, std::nullopt}, // a NUL
        {"bob", UserEncoding::kBase64, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DecodeProxyUser(row.value, row.encoding), row.user) << row.value;
    // Past the limit once decoded, and a text so long it is not decoded at all.
    const auto groups = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "QUFB"; // "AAA"
        return text;
    };
    EXPECT_EQ(DecodeProxyUser(groups(85) + "QQ==", UserEncoding::kBase64), std::string(256, 'A'));
    EXPECT_EQ(DecodeProxyUser(groups(86), UserEncoding::kBase64), std::nullopt);
    EXPECT_EQ(DecodeProxyUser(groups(4096), UserEncoding::kBase64), std::nullopt);
}

} // namespace
} // namespace blockpage::server
