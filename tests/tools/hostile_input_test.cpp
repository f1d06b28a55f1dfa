// Files an operator points the command at by mistake, and outputs that cannot take what is written: each refused
// at once with one clear line and status 1 (2 for a command line that names nothing), nothing left waiting.
#include "tool_fixture.h"
#include "tool_runner.h"

#include "pages/result_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace blockpage::test {
namespace {

// Gives the tool inputs that could make it wait, read without end or print without limit, and
// checks that it stops in time with the right status and message. Most are rows of one table:
// prepare builds the input in a fresh scratch folder, Expand puts that folder into the arguments,
// RunTool runs the tool with the row's standard output, and one stream is searched for the
// message. Rows and tests that need FIFOs, devices, links or a shell script are left out on
// Windows. The last test runs no tool and calls the functions that turn result codes into text.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A copy of the sample translations (or templates) under folder.
fs::path CopySamples(const ScratchFolder& folder, const char* what) {
    // The copy keeps the folder's name, so rows reach it as "{tmp}/translations" or
    // "{tmp}/templates". All of it is copied, so the one file a row changes is the only difference
    // from the samples.
    fs::path copy = folder.Path() / what;
    fs::copy(SamplesFolder() / what, copy, fs::copy_options::recursive);
    return copy;
}

// Takes its own copy of the arguments and edits it in place, which leaves the const row unchanged.
std::vector<std::string> Expand(std::vector<std::string> arguments, const ScratchFolder& folder) {
    for (std::string& argument : arguments) {
        // Replaces the first "{tmp}" of an argument, 5 characters long; an argument without it,
        // the empty string included, passes through as it is.
        if (const auto at = argument.find("{tmp}"); at != std::string::npos) argument.replace(at, 5, folder.Arg());
    }
    return arguments;
}

#if !defined(_WIN32)
// Puts a FIFO in the place of whatever file is at path. The ASSERT returns from this helper only:
// a failure is recorded, and the caller goes on.
void MakeFifo(const fs::path& path) {
    std::error_code ignored;
    // mkfifo fails when the path exists, so a copied sample has to go first. With an error_code,
    // remove does not throw, and a path that is not there is no error.
    fs::remove(path, ignored);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}
#endif

TEST(HostileInput, EachIsRefusedAtOnceWithOneClearLine) {
    // Filled by position: the first {} of a row is an empty prepare, the second a default
    // StandardOutput.
    struct Row {
        const char* name;
        // Left empty when the row needs no files. The loop tests it first, because calling an
        // empty std::function throws.
        std::function<void(const ScratchFolder&)> prepare;
        std::vector<std::string> arguments; // "{tmp}" stands for the test's folder
        // Rows about standard output itself give "/dev/full", or {"", true} for help; the rest
        // keep the default.
        StandardOutput output;
        int status;
        // Chooses the one stream that is searched for the message.
        bool onStandardOutput; // the message is a line of check's report, not an error line
        std::string message;
    };
    // Builds a prepare step that copies all translations and then changes one English file. The
    // inner lambda captures by value because it runs in the loop below, long after this call has
    // returned; file points to a string literal, which lasts as long as the program.
    const auto translations = [](const char* file, std::function<void(const fs::path&)> make) {
        return [file, make](const ScratchFolder& folder) { make(CopySamples(folder, "translations") / "en" / file); };
    };
    // Sizes and positions in the messages follow from the input. 17u << 20 is 17825792 bytes, one
    // MiB over the limit of 16777216; resize_file fills the added part with zero bytes. The
    // unterminated string has 12 characters before its 10485760 letters, so the text ends at
    // column 10485772 and the parser reports the next one, 10485773. A key put right after the
    // opening brace starts at column 2, hence 1:2 for "Action".
    const std::vector<Row> rows =
    { {"an empty template name",
       {},
       {"compose", "anti-phishing", "--template", ""},
       {},
       kUsage,
       false,
       "--template needs a file name"},
      {"an empty output file name",
       {},
       {"compose", "anti-phishing", "--out", ""},
       {},
       kUsage,
       false,
       "--out: needs a file name"},
      {"an empty output folder name", {}, {"gallery", "--out", ""}, {}, kUsage, false, "--out: needs a file name"},
      // An empty name would have the loader hand back the program itself.
      {"an empty module name",
       {},
       {"placeholder", "x.gif", "--module", ""},
       {},
       kUsage,
       false,
       "--module: needs a file name"},
      {"an empty feature name", {}, {"check", "--feature", ""}, {}, kUsage, false, "unknown feature ''"},
      {"an empty feature name to list", {}, {"tokens", ""}, {}, kUsage, false, "unknown feature ''"},
      {"category ids that name one category",
       translations("categories.json", [](const fs::path& file) { EditFile(file, "{", "{\"07\": \"Zero seven\", "); }),
       {"check", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       true,
       "en/categories.json:1:1: error: category ids \"07\" and \"7\" name one category (the name of \"7\" is used)"},
      {"a category id given twice",
       translations("categories.json", [](const fs::path& file) { EditFile(file, "{", "{\"7\": \"Seven again\", "); }),
       {"check", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       true,
       "en/categories.json:1:1: error: category id \"7\" is given more than once (its last name is used)"},
      {"a translation key given twice",
       translations("anti_phishing.json", [](const fs::path& file) { EditFile(file, "{", "{\"Action\": \"Lost\", "); }),
       {"check", "--translations", "{tmp}/translations", "--strict"},
       {},
       kFailed,
       true,
       "en/anti_phishing.json:1:2: warning: Action is given more than once: only its last text is used"},
      {"a translation over the size limit",
       translations("anti_phishing.json", [](const fs::path& file) { fs::resize_file(file, 17u << 20); }),
       {"compose", "anti-phishing", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       false,
       "anti_phishing.json: 17825792 bytes, more than the limit of 16777216"},
      {"an unterminated 10 MB string",
       translations("anti_phishing.json",
                    [](const fs::path& file) { WriteFile(file, "{\"Action\": \"" + std::string(10u << 20, 'a')); }),
       {"compose", "anti-phishing", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       false,
       "not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 10485773"},
      {"a template over the size limit, checked",
       [](const ScratchFolder& f) { fs::resize_file(CopySamples(f, "templates") / "anti_phishing.html", 17u << 20); },
       {"check", "--templates", "{tmp}/templates", "--feature", "anti-phishing"},
       {},
       kFailed,
       true,
       "anti_phishing.html:1:1: error: cannot be read: 17825792 bytes, more than the limit of 16777216"},
      {"more findings than a report names",
       [](const ScratchFolder& f) {
           // Builds %X0% to %X1099%, each a different name, to have more findings than the report
           // lists one by one.
           std::string text;
           for (int i = 0; i < 1100; ++i)
               text += "%X" + std::to_string(i) + "% ";
           // Replaces the whole template, so none of the sample's own text is left in it.
           WriteFile(CopySamples(f, "templates") / "anti_phishing.html", text);
       },
       {"check", "--templates", "{tmp}/templates", "--feature", "anti-phishing", "--strict"},
       {},
       kFailed,
       true,
       "more findings are not shown (the counts below hold them)"},
      // Each finding is looked for in the whole file: many are cut short, not searched for minutes.
      {"more translation warnings than a report names",
       translations("anti_phishing.json",
                    [](const fs::path& file) {
                        // Builds 1100 extra keys, K0 to K1099, each with a tag as its text; that
                        // is 100 more than the 1000 warnings named in the expected message.
                        std::string keys;
                        for (int i = 0; i < 1100; ++i)
                            keys += "\"K" + std::to_string(i) + "\": \"<b>\", ";
                        // Each added pair ends in a comma, so the file's own first key has to
                        // follow for the JSON to stay valid. That holds as long as the sample
                        // object is not empty.
                        EditFile(file, "{", "{" + keys);
                    }),
       {"check", "--translations", "{tmp}/translations", "--feature", "anti-phishing", "--strict"},
       {},
       kFailed,
       true,
       "en/anti_phishing.json:1:1: warning: more than 1000 warnings: the rest are not shown"},
#if !defined(_WIN32)
      // A parse error per byte: the parser records the first thousand.
      {"a template of NUL bytes, checked",
       [](const ScratchFolder& f) { fs::resize_file(CopySamples(f, "templates") / "anti_phishing.html", 1u << 20); },
       {"check", "--templates", "{tmp}/templates", "--feature", "anti-phishing", "--strict"},
       {},
       kFailed,
       true,
       "check: 0 errors, 1000 warnings"},
      {"a FIFO as the template",
       [](const ScratchFolder& f) { MakeFifo(f.Path() / "fifo"); },
       {"compose", "anti-phishing", "--template", "{tmp}/fifo"},
       {},
       kFailed,
       false,
       "0x80000045 (Access denied): failed to load html template"},
      {"a FIFO among the gallery's templates",
       [](const ScratchFolder& f) { MakeFifo(CopySamples(f, "templates") / "anti_phishing.html"); },
       {"gallery", "--templates", "{tmp}/templates", "--out", "{tmp}/gallery"},
       {},
       kFailed,
       false,
       "0x80000045 (Access denied): failed to load html template"},
      {"a FIFO as a translation",
       translations("anti_phishing.json", [](const fs::path& p) { MakeFifo(p); }),
       {"compose", "anti-phishing", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       false,
       "anti_phishing.json: is a FIFO, not a regular file"},
      {"a FIFO as a translation, checked",
       translations("anti_phishing.json", [](const fs::path& p) { MakeFifo(p); }),
       {"check", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       true,
       "anti_phishing.json: is a FIFO, not a regular file"},
      {"a FIFO as the category names",
       translations("categories.json", [](const fs::path& p) { MakeFifo(p); }),
       {"compose", "web-site-control", "--category", "7:1", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       false,
       "categories.json: is a FIFO, not a regular file"},
      {"a translation linked to an endless device",
       translations("anti_phishing.json",
                    [](const fs::path& p) {
                        // create_symlink fails when the path exists, so the copied file is removed
                        // first.
                        fs::remove(p);
                        // Reading /dev/zero never reaches an end, so the tool has to look at the
                        // kind of file before it reads. The expected message says "device" and not
                        // "link": the kind is that of the link's target.
                        fs::create_symlink("/dev/zero", p);
                    }),
       {"compose", "anti-phishing", "--translations", "{tmp}/translations"},
       {},
       kFailed,
       false,
       "anti_phishing.json: is a device, not a regular file"},
      {"a FIFO as the module",
       [](const ScratchFolder& f) { MakeFifo(f.Path() / "fifo"); },
       {"compose", "anti-phishing", "--module", "{tmp}/fifo"},
       {},
       kFailed,
       false,
       "not a regular file"},
      {"an output FIFO that nothing reads",
       [](const ScratchFolder& f) { MakeFifo(f.Path() / "fifo"); },
       {"compose", "anti-phishing", "--out", "{tmp}/fifo"},
       {},
       kFailed,
       false,
       "it is a FIFO that nothing reads"},
      {"an output device that is full",
       {},
       {"compose", "anti-phishing", "--out", "/dev/full"},
       {},
       kFailed,
       false,
       "cannot write '/dev/full': No space left on device"},
      {"a page to a full standard output",
       {},
       {"compose", "anti-phishing"},
       {"/dev/full"},
       kFailed,
       false,
       "cannot write to standard output: No space left on device"},
      {"check to a full standard output",
       {},
       {"check"},
       {"/dev/full"},
       kFailed,
       false,
       "cannot write to standard output: No space left on device"},
      {"gallery to a full standard output",
       {},
       {"gallery", "--out", "{tmp}/gallery"},
       {"/dev/full"},
       kFailed,
       false,
       "cannot write to standard output: No space left on device"},
      {"help without standard output", {}, {"--help"}, {"", true}, kFailed, false, "cannot write to standard output"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchFolder folder;
        // Has to come before the run, since the arguments name the files it makes.
        if (row.prepare) row.prepare(folder);
        // The steady clock is not moved by a change of the system time, so the difference is the
        // real duration.
        const auto started = std::chrono::steady_clock::now();
        const ToolResult result = RunTool(Expand(row.arguments, folder), row.output);
        // Covers the whole run. Opening a FIFO normally blocks until its other end is opened, and
        // here nobody opens it, so a tool that simply opened the file would wait without end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_EQ(result.status, row.status) << result.err;
        const std::vector<std::string> lines = Lines(row.onStandardOutput ? result.out : result.err);
        // Only an empty stream stops the test here. More than one line is allowed, as check prints
        // a report and gallery can name several pages.
        ASSERT_FALSE(lines.empty());
        bool found = false;
        for (const std::string& line : lines) {
            // Keeps the result of earlier lines, so one match anywhere in the stream is enough.
            found = found || line.find(row.message) != std::string::npos;
            // Keeps a message from quoting its input at length: the unterminated string alone is
            // 10 MB. The failure text is cut to 200 characters for the same reason.
            EXPECT_LT(line.size(), 700u) << line.substr(0, 200);
        }
        EXPECT_TRUE(found) << (row.onStandardOutput ? result.out : result.err).substr(0, 2000);
        // Applies to every row, also where the message is expected on standard output; with no
        // error lines there is nothing to check.
        for (const std::string& line : Lines(result.err))
            EXPECT_EQ(line.rfind("blockpage: ", 0), 0u) << line.substr(0, 200);
    }
}

#if !defined(_WIN32)
// An output file given as a link is written through the link, which stays, and keeps its permissions; a device
// is written as it is.
TEST(HostileInput, OutputFilesKeepTheirLinksPermissionsAndKinds) {
    const ScratchFolder folder;
    WriteFile(folder.Path() / "page.html", "earlier");
    // Mode 0640. With the common umask of 022 a newly made file would get 0644, so a page that was
    // replaced without copying the mode would show.
    fs::permissions(folder.Path() / "page.html",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the link's own folder, so this points to the page.html
    // beside it.
    fs::create_symlink("page.html", folder.Path() / "link.html");
    ToolResult result = RunTool({"compose", "anti-phishing", "--out", folder.Arg("link.html")});
    ASSERT_EQ(result.status, 0) << result.err;
    // symlink_status looks at the link itself, where status would follow it to page.html. A tool
    // that renamed a new file over the link would leave a regular file here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.Path() / "link.html")));
    // Read through the real name, to show that the new page went into the link's target.
    EXPECT_EQ(ReadFile(folder.Path() / "page.html").rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(fs::status(folder.Path() / "page.html").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.Path()))
        ++entries;
    // The two are page.html and link.html; a temporary file left in the folder would make three.
    EXPECT_EQ(entries, 2u) << "no temporary file is left behind";

    result = RunTool({"compose", "anti-phishing", "--out", "/dev/null"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Writing by way of a new file renamed into place would turn the device into a regular file,
    // given the rights to do so.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A browser that never ends is stopped after the per-page timeout, and the pages after it still get their images.
TEST(HostileInput, AHangingBrowserIsStoppedAndTheGalleryGoesOn) {
    const ScratchFolder folder;
    const fs::path browser = folder.Path() / "browser";
    // A shell script plays the browser. It keeps the path from --screenshot= and writes "png"
    // there, but sleeps for 600 s when another argument contains "anti-phishing". The first
    // pattern that matches wins, so a screenshot path with that name in it is still taken as a
    // path. exec turns the shell itself into sleep, so stopping the process that was started
    // leaves no child running.
    WriteFile(browser, R"(#!/bin/sh
for argument; do
    case $argument in
    --screenshot=*) shot=${argument#--screenshot=} ;;
    *anti-phishing*) exec sleep 600 ;;
    esac
done
printf 'png' > "$shot"
)");
    // WriteFile makes a plain file; the script needs the execute permission to be started.
    fs::permissions(browser, fs::perms::owner_all);
    const fs::path translations = folder.Path() / "translations";
    fs::create_directories(translations);
    // Copies English alone, which keeps the number of pages small: each one that hangs costs the
    // full timeout of 1 s.
    fs::copy(SamplesFolder() / "translations" / "en", translations / "en", fs::copy_options::recursive);
    const auto started = std::chrono::steady_clock::now();
    const ToolResult result = RunTool({"gallery", "--screenshots", "--browser", Utf8(browser), "--screenshot-timeout",
                                       "1", "--translations", Utf8(translations), "--out", folder.Arg("gallery")});
    // Far below the script's 600 s, so a run inside this bound cannot have waited for the sleep to
    // end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(result.status, kFailed);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_FALSE(lines.empty());
    // Each error line has to be about the page that hangs, so a failure on any other page is
    // caught here.
    for (const std::string& line : lines)
        EXPECT_NE(line.find("anti-phishing"), std::string::npos) << line;
    EXPECT_NE(lines[0].find("the browser took more than 1 s and was stopped"), std::string::npos) << lines[0];
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "gallery"))
        images += entry.path().extension() == ".png";
    // Shows that pages other than the hanging ones got their images. The exact number is left
    // open, so a change in the sample pages does not break the test.
    EXPECT_GT(images, 0u);
}
#endif

// Every code the module returns, and every code its Windows error table gives, has a text of its own.
TEST(ResultText, EveryCodeTheModuleCanReturnHasItsText) {
    // 0x80000047 is not in this list on purpose of the check below, which uses it as a code
    // without a text.
    const std::uint32_t codes[] = {
        0x00000000, 0x00000001, 0x80000001, 0x80000040, 0x80000041, 0x80000042, 0x80000043, 0x80000044,
        0x80000045, 0x80000046, 0x8000004B, 0x8000004C, 0x8000005C, 0x8000005E, 0x80000062, 0x8000006C,
        0x80000072, 0x80000073, 0x80000074, 0x80000075, 0x80000221, 0x80010100, 0x80010101, 0x80010102,
        0x80010103, 0x80010104, 0x80010105, 0x80010107, 0x80010108, 0x80010109, 0x80010110,
    };
    for (const std::uint32_t code : codes) {
        const std::string text = pages::ResultText(static_cast<oru::ResultCode>(code));
        // The text for a code that is not known begins with "Unknown", so finding that word means
        // the code has no entry of its own. The hex value in the failure text tells which one.
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << std::hex << code << ": " << text;
    }
    EXPECT_EQ(pages::ResultText(static_cast<oru::ResultCode>(0x80000047u)), "Unknown result code");
    // The form is 0x, the code's hex digits and the text in brackets, as in the error lines the
    // tables above expect.
    EXPECT_EQ(pages::DescribeResult(static_cast<oru::ResultCode>(0x80000073u)), "0x80000073 (Precondition violated)");
}

} // namespace
} // namespace blockpage::test
