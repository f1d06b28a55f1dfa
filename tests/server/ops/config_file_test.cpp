// The configuration file against a small option table: every kind of value, every fault with its place, the
// files that are no configuration at all, and the command line winning over the file.
#include "server/ops/config_file.h"
#include "server/ops/config_text.h"

#include <host/test_support.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace blockpage::ops {
namespace {

using host::test::TempTree;

// The defaults are part of the tests: threads 2, format "plain" and an unset templates are what a
// check finds when a file gave nothing or was refused. The optional tells "not set" from an empty
// text, and the nested Host gives the table a field reached through two member pointers.
struct Settings {
    std::vector<std::string> listen;
    unsigned threads = 2;
    std::optional<std::string> templates;
    std::string format = "plain";
    bool quiet = false;
    struct Host {
        std::string product = "Home";
    } host;
};

// A refused log-format names these in this order, so reordering them changes the text that "ful"
// is checked against.
constexpr std::string_view kFormats[] = {"plain", "combined", "json"};

// An empty result accepts the text. Otherwise the result starts with the quoted value and the key
// is put before it: "nocolon" ends up as "listen 'nocolon': expected ADDR:PORT".
std::string CheckListen(std::string_view text) {
    return text.find(':') == std::string_view::npos ? "'" + std::string(text) + "': expected ADDR:PORT" : "";
}

// Reading and printing both go through this one table, so a key, range or choice changed here
// moves the expected faults as well as the text that ConfigText writes.
const std::vector<Option<Settings>>& Table() {
    static const std::vector<Option<Settings>> table = {
        Field<Settings, &Settings::listen>("listen", "ADDR:PORT", {.text = CheckListen}),
        Field<Settings, &Settings::threads>("threads", "Threads", {.min = 1, .max = 256}),
        PathField<Settings, &Settings::templates>("templates", "Templates folder", {.notEmpty = true}),
        Field<Settings, &Settings::format>("log-format", "Log format", {.choices = kFormats}),
        Field<Settings, &Settings::quiet>("quiet", "No log"),
        Field<Settings, &Settings::host, &Settings::Host::product>("product-type", "Product type"),
    };
    return table;
}

// GoogleTest builds a new fixture object for each test, so files and the last result do not carry
// over from one test to the next. Within a test, a second Write under the same name replaces the
// first file.
class ConfigFileTest : public ::testing::Test {
protected:
    // Returns the path as UTF-8 text, because the faults start with it and the tests compare
    // against that prefix.
    std::string Write(std::string_view text, std::string_view name = "serve.toml") {
        tree_.Write(name, text);
        return host::PathToUtf8(tree_.Root() / name);
    }
    // The fault, empty when the file applied; the settings it gave in applied.
    std::string Apply(const std::string& file, Settings& applied, std::vector<std::string_view> given = {}) {
        // The callback stands in for the command line: a name listed in given keeps the value
        // already in applied, and the file's value for it is passed over.
        last_ = ApplyConfigFile<Settings>(host::PathFromUtf8(file), Table(), applied, [&](std::string_view name) {
            return std::find(given.begin(), given.end(), name) != given.end();
        });
        return last_.error;
    }
    TempTree tree_;
    // Kept beyond the call so that a test can still ask Who() about a key. Each Apply overwrites
    // it.
    ConfigApplied last_;
};

TEST_F(ConfigFileTest, EveryKindOfValueLandsInItsField) {
    const std::string file = Write("# a comment. with. dots.\n"
                                   "listen = [\"127.0.0.1:80\", \"[::1]:80\"]\n"
                                   "threads = 8\n"
                                   "templates = \"my templates\"\n"
                                   "log-format = \"json\"\n"
                                   "quiet = true\n"
                                   "product-type = \"Business\"\n");
    Settings settings;
    ASSERT_EQ(Apply(file, settings), "");
    EXPECT_EQ(settings.listen, (std::vector<std::string>{"127.0.0.1:80", "[::1]:80"}));
    EXPECT_EQ(settings.threads, 8u);
    // A relative path is relative to the file's folder.
    EXPECT_EQ(settings.templates, host::PathToUtf8(tree_.Root() / "my templates"));
    EXPECT_EQ(settings.format, "json");
    EXPECT_TRUE(settings.quiet);
    EXPECT_EQ(settings.host.product, "Business");
    // Later checks can name where a value came from.
    EXPECT_EQ(last_.Who("threads"), file + ":3:11: threads");
    // "module" is neither in the file nor in the table, so the answer falls back to the command
    // line's spelling.
    EXPECT_EQ(last_.Who("module"), "--module");
}

TEST_F(ConfigFileTest, AnEmptyFileKeepsTheDefaultsAndAnAbsolutePathStays) {
    Settings settings;
    ASSERT_EQ(Apply(Write(""), settings), "");
    EXPECT_EQ(settings.threads, 2u);
    EXPECT_FALSE(settings.templates);
    const std::string absolute = host::PathToUtf8(tree_.Root() / "elsewhere");
    // Single quotes make a TOML literal string, in which the backslashes of a Windows path are not
    // escapes.
    ASSERT_EQ(Apply(Write("templates = '" + absolute + "'\n"), settings), "");
    EXPECT_EQ(settings.templates, absolute);
}

TEST_F(ConfigFileTest, TheCommandLineWins) {
    Settings settings;
    settings.threads = 3; // given on the command line
    ASSERT_EQ(Apply(Write("threads = 8\nquiet = true\n"), settings, {"threads"}), "");
    EXPECT_EQ(settings.threads, 3u);
    EXPECT_TRUE(settings.quiet);
    // The file has a threads line too, but its value was not used, so the source named is the
    // option and not a place in the file.
    EXPECT_EQ(last_.Who("threads"), "--threads");
}

TEST_F(ConfigFileTest, APrintedFileReadsBackAsItWasPrinted) {
    Settings printed;
    // The second text needs its ":1" at the end to pass CheckListen when read back. The rest is
    // what a printer must escape or keep whole: a quote, a backslash, two control characters and
    // bytes outside ASCII.
    printed.listen = {"127.0.0.1:80", "quote\" back\\slash \x01 \x7f Ã©:1"};
    printed.threads = 9;
    printed.quiet = true;
    printed.host.product = "tab\there";
    const std::string text = ConfigText<Settings>(Table(), printed);
    // The defaults commented out, the rest set.
    EXPECT_NE(text.find("\n# log-format = \"plain\"\n"), std::string::npos) << text;
    // The newline directly before the key matters: a commented out "# threads = 9" would not
    // match.
    EXPECT_NE(text.find("\nthreads = 9\n"), std::string::npos) << text;
    Settings read;
    ASSERT_EQ(Apply(Write(text), read), "") << text;
    EXPECT_EQ(read.listen, printed.listen);
    EXPECT_EQ(read.threads, 9u);
    EXPECT_TRUE(read.quiet);
    EXPECT_EQ(read.host.product, printed.host.product);
    EXPECT_FALSE(read.templates);
}

TEST_F(ConfigFileTest, APrintedRelativePathNamesWhatTheCommandLineNamed) {
    // Relative to the current folder on the command line; the file is read relative to its own folder, wherever
    // it is written, so the printed path is whole.
    Settings printed;
    printed.templates = "given/templates";
    const std::string text = ConfigText<Settings>(Table(), printed);
    Settings read;
    ASSERT_EQ(Apply(Write(text), read), "") << text;
    // The file lies in the test's own folder, so a path printed as it was given would have come
    // back as a path under tree_.Root() instead.
    EXPECT_EQ(read.templates, host::PathToUtf8(std::filesystem::absolute("given/templates")));
}

TEST_F(ConfigFileTest, EachFaultNamesFileLineColumnAndKey) {
    struct Case {
        std::string text;
        std::string says; // after "FILE:"
    };
    // Lines and columns count from 1. An unknown key is placed at the key, a bad value at the
    // value. In a list, an element of the wrong type has its own place (1:18), while one refused
    // by CheckListen is placed at the list's bracket (1:10). -1 and 99999999999 do not fit the
    // unsigned field, yet get the same range text as 0. Cases that end after the place leave the
    // wording after it unchecked.
    const std::vector<Case> cases = {
        {"thread = 4\n", "1:1: unknown key 'thread'"},
        {"threads = \"4\"\n", "1:11: threads: expected a whole number, not a text"},
        {"threads = 4.5\n", "1:11: threads: expected a whole number, not a number with a fraction"},
        {"threads = 0\n", "1:11: threads: expected 1-256"},
        {"threads = -1\n", "1:11: threads: expected 1-256"},
        {"threads = 99999999999\n", "1:11: threads: expected 1-256"},
        {"quiet = \"yes\"\n", "1:9: quiet: expected true or false, not a text"},
        {"listen = \"127.0.0.1:80\"\n", "1:10: listen: expected a list of texts, not a text"},
        {"listen = [\"a:1\", 2]\n", "1:18: listen: expected a list of texts, not an element that is a whole number"},
        {"listen = [\"a:1\", \"nocolon\"]\n", "1:10: listen 'nocolon': expected ADDR:PORT"},
        {"log-format = \"ful\"\n", "1:14: log-format 'ful': expected one of plain, combined, json"},
        {"templates = \"\"\n", "1:13: templates: needs a file name"},
        {"[server]\nthreads = 2\n", "1:2: unknown key 'server'"},
        {"\"\\u0001\" = 1\n", "1:1: unknown key '\\x01'"},
        // In the file's order, whatever the keys' order.
        {"zz = 1\nthreads = 0\n", "1:1: unknown key 'zz'"},
        {"threads = 0\nzz = 1\n", "1:11: threads: expected 1-256"},
        // Not TOML.
        {"threads = \n", "1:11: "},
        {"threads = 2\nthreads = 3\n", "2:11: "},
        {"templates = \"\xff\xfe\"\n", "1:13: Encountered invalid utf-8 sequence"},
        {std::string("\xff\xfet\0h\0", 6), "1:1: "}, // UTF-16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = Write(c.text);
        Settings settings;
        const std::string fault = Apply(file, settings);
        // rfind from position 0 matches at the start only, so this is a prefix test.
        EXPECT_EQ(fault.rfind(file + ":" + c.says, 0), 0u) << fault;
        EXPECT_EQ(fault.find('\n'), std::string::npos) << fault;
        EXPECT_EQ(settings.threads, 2u) << "a fault changes nothing";
    }
}

TEST_F(ConfigFileTest, DeepNestingIsRefusedBeforeItCanOverflowTheStack) {
    const std::string arrays = "a = " + std::string(10000, '[') + std::string(10000, ']') + "\n";
    std::string tables = "a";
    // This makes a key line of about 800,000 bytes, still below the file limit of 1048576, so it
    // is the dots that get it refused and not the size.
    for (int i = 0; i < 400000; ++i)
        tables += ".b";
    std::string header = "[a";
    for (int i = 0; i < 10000; ++i)
        header += ".b";
    struct Case {
        std::string text;
        std::string says;
    };
    // Both places are those of dot 1001, the first past the limit. After "a" dot n is in column
    // 2n, giving 2002; after "[a" it is one further, giving 2003.
    const std::vector<Case> cases = {
        {arrays, "exceeded maximum nested value depth"},
        {tables + " = 1\n", "1:2002: more than 1000 dots outside strings"},
        {header + "]\n", "1:2003: more than 1000 dots outside strings"},
    };
    for (const Case& c : cases) {
        // Cut short, as a failure would otherwise print the whole text.
        SCOPED_TRACE(c.text.substr(0, 20));
        Settings settings;
        const std::string fault = Apply(Write(c.text), settings);
        EXPECT_NE(fault.find(c.says), std::string::npos) << fault;
    }
    // Dots in strings and comments are not parts of keys.
    const std::string dots(5000, '.');
    Settings settings;
    // Five times the limit in each place where a dot is no separator: a comment on its own line, a
    // basic string, a comment after a value and a multi-line literal string.
    EXPECT_EQ(Apply(Write("# " + dots + "\nproduct-type = \"" + dots + "\"\n" + "log-format = 'json' # " + dots +
                          "\ntemplates = '''\n" + dots + "'''\n"),
                    settings),
              "");
    EXPECT_EQ(settings.host.product, dots);
}

TEST_F(ConfigFileTest, WhatIsNoConfigurationFileGetsOneLine) {
    const std::string folder = host::PathToUtf8(tree_.Root() / "folder");
    tree_.MakeFolder("folder");
    const std::string big = host::PathToUtf8(tree_.Root() / "big.toml");
    // Growing the file sets its length without writing the content out: 100 << 20 is the 104857600
    // in the expected fault.
    std::filesystem::resize_file(Write("# big\n", "big.toml"), 100u << 20);
    struct Case {
        std::string file;
        std::string says;
    };
    std::vector<Case> cases = {
        {host::PathToUtf8(tree_.Root() / "missing.toml"), "file not found"},
        {host::PathToUtf8(tree_.Root() / "no-folder" / "missing.toml"), "folder not found"},
        // A bare name's folder is the current one, which is there.
        {"missing-here.toml", "file not found"},
        {folder, "is a folder"},
        {big, "104857600 bytes, more than the limit of 1048576"},
    };
#if !defined(_WIN32)
    // A FIFO nobody writes to would block a reader that opened it: it is refused without waiting.
    const std::string fifo = host::PathToUtf8(tree_.Root() / "fifo.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "is a FIFO, not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Settings settings;
        const std::string fault = Apply(c.file, settings);
        // The whole text is compared, and it has no line or column, since these faults concern the
        // file and not a place in it.
        EXPECT_EQ(fault, c.file + ": " + c.says);
    }
}

// A file of that shape: its tables' keys read with the table they are in, in the file's order, a path relative to
// the file's folder; a table it does not know, a key a table does not take and a table inside a table are faults.
TEST_F(ConfigFileTest, TablesOfAShape) {
    // The keys hold a pointer to this, so it has to outlive them; likewise keys and tables have to
    // outlive the shape that refers to them.
    static const OptionCheck none{};
    const ConfigKey keys[] = {{"name", OptionType::kText, &none}, {"file", OptionType::kPath, &none}};
    // The span takes the first key alone, so a table accepts name but not file. The order of keys
    // therefore matters. The text "de or ar" is what the fault for an unknown table quotes.
    const ConfigTables tables{[](std::string_view name) { return name == "de" || name == "ar"; }, "de or ar",
                              std::span<const ConfigKey>(keys, 1)};
    const ConfigShape shape{keys, "the keys are name and file", &tables};
    const std::string good =
        Write("name = \"top\"\nfile = \"x\"\n[de]\nname = \"de\"\n[ar]\nname = \"ar\"\n", "good.toml");
    const ConfigRead read = ReadConfigFile(host::PathFromUtf8(good), shape);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.settings.size(), 4u);
    // An empty table name marks the top level. "de" stands before "ar", which sorting by name
    // would turn round.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "top"}, {"", host::PathToUtf8(tree_.Root() / "x")}, {"de", "de"}, {"ar", "ar"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read.settings[i].table, expected[i].first) << i;
        EXPECT_EQ(std::get<std::string>(read.settings[i].value), expected[i].second) << i;
    }
    EXPECT_EQ(read.settings[2].place, good + ":4:8");
    const struct {
        std::string_view text;
        std::string says;
    } faults[] = {
        {"[fr]\nname = \"x\"\n", "1:2: unknown table [fr]: expected de or ar"},
        {"[de]\nfile = \"x\"\n", "2:1: unknown key 'file' in [de] (its keys are name)"},
        {"[de.inner]\nname = \"x\"\n", "1:5: unknown key 'inner' in [de] (its keys are name)"},
        {"[de]\nname = { a = 1 }\n", "2:8: name: expected a text, not a table"},
        {"colour = 1\n", "1:1: unknown key 'colour' (the keys are name and file)"},
        {"name = \"x\"\n[ar]\nname = 2\n[fr]\n", "3:8: name: expected a text, not a whole number"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.text);
        const std::string file = Write(fault.text, "fault.toml");
        const ConfigRead bad = ReadConfigFile(host::PathFromUtf8(file), shape);
        EXPECT_EQ(bad.error, file + ":" + fault.says);
        // Holds even where a valid setting came first, as name = "x" does in the last text.
        EXPECT_TRUE(bad.settings.empty());
    }
}

} // namespace
} // namespace blockpage::ops
