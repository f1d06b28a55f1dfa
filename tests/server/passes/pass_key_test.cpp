// The pass key's file: what pass-key create writes reads back; a file others can reach, no regular file, or any
// other text is refused with a line naming the file; the same key as current and previous is refused.
#include <server/passes/pass_key.h>

#include "../../support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace blockpage::server::passes {
namespace {

namespace fs = std::filesystem;

class PassKeyFile : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        fs::path file = folder_ / name;
        std::ofstream(file, std::ios::binary) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }

    const blockpage::test::ScratchFolder scratch_{"blockpage-pass-key"};
    const fs::path folder_ = scratch_.Path();
};

TEST_F(PassKeyFile, AMadeKeyReadsBackAndTwoKeysDiffer) {
    const auto first = MakePassKeyText();
    const auto second = MakePassKeyText();
    ASSERT_TRUE(first.Ok() && second.Ok());
    EXPECT_NE(first.Value(), second.Value());
    const auto a = ReadPassKey(Write("a.key", first.Value()));
    const auto b = ReadPassKey(Write("b.key", second.Value()));
    ASSERT_TRUE(a.Ok()) << a.Error();
    ASSERT_TRUE(b.Ok()) << b.Error();
    EXPECT_EQ(a.Value().Id().size(), PassKey::kIdLength);
    EXPECT_NE(a.Value().Id(), b.Value().Id());
    EXPECT_NE(a.Value().Sign("x"), b.Value().Sign("x"));
    // The same file read twice is the same key: a restart and a second instance sign alike.
    EXPECT_EQ(ReadPassKey(folder_ / "a.key").Value().Sign("x"), a.Value().Sign("x"));
}

// Sign is HMAC-SHA-256 (the figures from Python's hmac module), for data shorter and longer than a block.
TEST(PassKeySign, IsHmacSha256) {
    PassKey::Secret secret{};
    secret.fill(1);
    const PassKey key(secret);
    const auto hex = [](const PassKey::Mac& mac) {
        std::string text;
        for (const unsigned char byte : mac) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text;
    };
    EXPECT_EQ(hex(key.Sign("what do ya want for nothing?")),
              "8cb814d427f5ec0173e9677fdfa2a0131048f18ebdca538dac52b4d8f977708b");
    EXPECT_EQ(hex(key.Sign("")), "2e72eb6626e1d4f7fc6dff111585898f2e37c471a68862f07f10aa2824d57c75");
    EXPECT_EQ(hex(key.Sign(std::string(200, 'x'))), "1454dec12fd1432510a780e0fb1cb085fd415e6f809c168e0231df2d71ec55b8");
    // A copy signs alike, and so does a key made again from the same bytes.
    const PassKey copy = key;
    EXPECT_EQ(copy.Sign("a"), PassKey(secret).Sign("a"));
}

TEST_F(PassKeyFile, RefusedFiles) {
    const std::string good = MakePassKeyText().Value();
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        const char* says;
    };
    const Case cases[] = {
        {"readable by its group", good, 0640, "group or others"},
        {"readable by others", good, 0604, "group or others"},
        {"writable by its group", good, 0620, "group or others"},
        {"empty", "", 0600, "holds no pass key"},
        {"a PEM key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0600, "holds no pass key"},
        {"a byte short", good.substr(0, good.size() - 2) + "\n", 0600, "holds no pass key"},
        {"text after the key", good + "x\n", 0600, "holds no pass key"},
        {"upper-case hex", good.substr(0, 21) + "A" + good.substr(22), 0600, "holds no pass key"},
        {"another version", "blockpage-pass-key 2" + good.substr(20), 0600, "holds no pass key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Write("k.key", c.text, c.mode);
        const auto key = ReadPassKey(file);
        ASSERT_FALSE(key.Ok());
        EXPECT_NE(key.Error().find(c.says), std::string::npos) << key.Error();
        EXPECT_NE(key.Error().find(file.string()), std::string::npos) << key.Error();
        fs::remove(file);
    }
    const auto folder = ReadPassKey(folder_);
    ASSERT_FALSE(folder.Ok());
    EXPECT_NE(folder.Error().find("not a regular file"), std::string::npos) << folder.Error();
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto pipe = ReadPassKey(fifo);
    ASSERT_FALSE(pipe.Ok());
    EXPECT_NE(pipe.Error().find("not a regular file"), std::string::npos) << pipe.Error();
    EXPECT_FALSE(ReadPassKey(folder_ / "missing").Ok());
}

TEST_F(PassKeyFile, CurrentAndPreviousMustBeTwoKeys) {
    const fs::path a = Write("a.key", MakePassKeyText().Value());
    const fs::path b = Write("b.key", MakePassKeyText().Value());
    const fs::path copy = Write("copy.key", MakePassKeyText().Value());
    fs::copy_file(a, copy, fs::copy_options::overwrite_existing);
    const auto both = ReadPassKeys(a, b);
    ASSERT_TRUE(both.Ok()) << both.Error();
    ASSERT_TRUE(both.Value().previous);
    EXPECT_EQ(both.Value().Find(both.Value().previous->Id()), &*both.Value().previous);
    EXPECT_TRUE(ReadPassKeys(a, {}).Ok());
    const auto same = ReadPassKeys(a, copy);
    ASSERT_FALSE(same.Ok());
    EXPECT_NE(same.Error().find("is the current key"), std::string::npos) << same.Error();
}

} // namespace
} // namespace blockpage::server::passes
