// Composes block pages from hostile verdicts for the browser check: every feature, a left-to-right and a
// right-to-left language, each payload of the corpus as the blocked URL and as the false-positive URL, and one
// page per feature and language from a benign verdict to hold the others against. The module is loaded through
// its exports, as a product loads it.
//
//   hostile_pages --module FILE --templates DIR --translations DIR --corpus FILE --out DIR
//                 [--template NAME]   every feature composes this one template file of DIR
//                 [--languages en,ar]
//
// Writes the pages and DIR/manifest.json. The corpus has one payload a line, "name<TAB>text", where the text may
// use \xHH, \n, \r, \t and \\; "name<TAB>@repeat BYTES text" repeats text to exactly BYTES bytes. Lines starting
// with # are comments.
#include <blockpage_host/host.h>
#include <blockpage_host/module_loader.h>
#include <blockpage_host/text.h>

#include <oru/blockpage.h>
#include <oru/feature_table.h>
#include <oru/objptr.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace cf::response_provider;
using blockpage::host::Host;
using blockpage::host::HostOptions;
using blockpage::host::ModuleLoader;

struct Payload {
    std::string name;
    std::string bytes;
};

// The features of the module's table: the sample template is the stem and ".html", the translation the stem.
using FeatureFiles = blockpage::features::FeatureRow;
using blockpage::features::kFeatures;

struct Language {
    const char* folder;
    std::uint32_t code;
};
constexpr Language kLanguages[] = {{"en", 1}, {"ar", 0}, {"he", 9}, {"de", 2}, {"ja", 6}};

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "hostile_pages: %s\n", message.c_str());
    std::exit(1);
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Die(std::string("not a hex digit: ") + c);
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
            if (i + 2 >= text.size()) Die("\\x needs two hex digits");
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
            break;
        default:
            out += next;
        }
    }
    return out;
}

std::vector<Payload> ReadCorpus(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Die("cannot read " + file.string());
    std::vector<Payload> payloads;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) Die("corpus line without a tab: " + line);
        Payload payload{line.substr(0, tab), {}};
        const std::string_view text = std::string_view(line).substr(tab + 1);
        constexpr std::string_view kRepeat = "@repeat ";
        if (text.substr(0, kRepeat.size()) == kRepeat) {
            const std::string rest(text.substr(kRepeat.size()));
            const auto space = rest.find(' ');
            const std::size_t bytes = std::stoul(rest.substr(0, space));
            const std::string unit = Unescape(rest.substr(space + 1));
            while (payload.bytes.size() < bytes) {
                payload.bytes += unit;
            }
            payload.bytes.resize(bytes);
        } else {
            payload.bytes = Unescape(text);
        }
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

oru::string16_t Wide(std::string_view utf8) {
    return blockpage::host::Utf8ToString16(utf8);
}

class Composer {
public:
    Composer(const fs::path& module, const fs::path& templates, const fs::path& translations,
             const std::string& onlyTemplate)
        : loader_(Load(module)) {
        if (!loader_->IsOpen()) Die("cannot load the module: " + loader_->Error());
        HostOptions options;
        options.translations = translations;
        host_ = std::make_unique<Host>(options);
        oru::objptr_t<IObjectFactory> factory;
        if (loader_->GetObjectFactory()(nullptr, kClassId, factory.Put()) != 0) Die("no class factory");
        if (factory->CreateInstance(host_->Locator(), IResponseProviderSetup::kIid, setup_.PutVoid()) != 0) {
            Die("no component");
        }
        Settings settings;
        const std::u16string folder = templates.u16string();
        settings.htmlTemplatesPath.assign(folder.data(), folder.size());
        for (const FeatureFiles& feature : kFeatures) {
            (settings.*feature.settings).templateFile =
                Wide(onlyTemplate.empty() ? std::string(feature.stem) + ".html" : onlyTemplate);
            (settings.*feature.settings).localizationName = Wide(feature.stem);
        }
        if (setup_->Construct(&settings) != 0) Die("Construct failed");
    }

    ~Composer() {
        setup_.Reset();
        host_.reset();
    }

    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    // The page of a feature for a verdict whose texts are url and falsePositive.
    std::string Compose(const FeatureFiles& feature, std::uint32_t language, const std::string& url,
                        const std::string& falsePositive) {
        const oru::string8_t u(url.data(), url.size(), nullptr);
        const oru::string8_t fp(falsePositive.data(), falsePositive.size(), nullptr);
        const std::string name(feature.name);
        if (name == "file-download-control") {
            return Run<IFileDownloadControlProviderSource>(
                language, cf::file_download_control::FileDownloadControlVerdict{{0, 0}, u});
        }
        if (name == "personal-info-control") {
            return Run<IPersonalInfoControlProviderSource>(
                language, cf::personal_info_control::PersonalInfoControlVerdict{{0, 0, 0, 0}, u});
        }
        if (name == "internet-usage-control") {
            return Run<IInternetUsageControlProviderSource>(
                language, cf::internet_usage_control::InternetUsageControlVerdict{0, 1, u});
        }
        if (name == "anti-phishing") {
            return Run<IAntiPhishingProviderSource>(language,
                                                    cf::anti_phishing::http::AntiPhishingVerdict{0, 1, fp, u});
        }
        if (name == "anti-malware") {
            return Run<IAntiMalwareProviderSource>(language, cf::anti_malware::AntiMalwareVerdict{0, 1, u, fp});
        }
        static constexpr cf::web_site_control::http::WebSiteCategoryMatch kCategories[] = {{1, 2}, {3, 7}};
        return Run<IWebSiteControlProviderSource>(
            language, cf::web_site_control::http::WebSiteControlVerdict{
                          0, 4, std::begin(kCategories), std::end(kCategories), {0, 0, 0}, u, fp});
    }

private:
    // The module stays loaded to the end of the process, as in most hosts; what it keeps in its statics stays
    // reachable for the leak checker.
    static ModuleLoader* Load(const fs::path& module) {
        static ModuleLoader* loader = new ModuleLoader(module);
        return loader;
    }

    template <class Source, class Verdict> std::string Run(std::uint32_t language, const Verdict& verdict) {
        oru::objptr_t<Source> source;
        if (setup_.QueryTo(source) != 0) Die("the component lacks a provider source");
        oru::objptr_t<typename Source::provider_type> provider;
        const oru::ResultCode got = source->GetResponseProvider(&language, provider.Put());
        if (got != 0) Die("GetResponseProvider failed: " + std::to_string(got) + Trace());
        oru::string8_t page;
        const oru::ResultCode composed = provider->ComposeNotificationHtml(&verdict, &page);
        if (composed != 0) Die("ComposeNotificationHtml failed: " + std::to_string(composed) + Trace());
        return std::string(page.data(), page.size());
    }

    std::string Trace() const {
        std::string all;
        for (const auto& record : host_->GetTracer().Records()) {
            all += "\n  " + record;
        }
        return all;
    }

    ModuleLoader* loader_;
    std::unique_ptr<Host> host_;
    oru::objptr_t<IResponseProviderSetup> setup_;
};

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Die("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape): an uncaught exception fails the check
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) {
        args[argv[i]] = argv[i + 1];
    }
    for (const char* required : {"--module", "--templates", "--translations", "--corpus", "--out"}) {
        if (!args.count(required)) Die(std::string("missing ") + required);
    }
    std::vector<std::string> languages;
    {
        std::stringstream list(args.count("--languages") ? args["--languages"] : "en,ar");
        for (std::string item; std::getline(list, item, ',');) {
            languages.push_back(item);
        }
    }
    const fs::path out = args["--out"];
    fs::create_directories(out);
    const std::vector<Payload> payloads = ReadCorpus(args["--corpus"]);
    Composer composer(args["--module"], args["--templates"], args["--translations"], args["--template"]);

    nlohmann::json manifest = nlohmann::json::array();
    std::size_t pages = 0;
    for (const FeatureFiles& feature : kFeatures) {
        for (const std::string& folder : languages) {
            const Language* language = nullptr;
            for (const Language& l : kLanguages) {
                if (folder == l.folder) language = &l;
            }
            if (!language) Die("unknown language " + folder);
            const std::string stem = std::string(feature.name) + "-" + folder;
            const std::string benign = stem + "-benign.html";
            WriteFile(out / benign, composer.Compose(feature, language->code, "http://benign.example/a/b?c=d",
                                                     "https://report.example/?u=benign"));
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                const Payload& payload = payloads[i];
                // The largest payloads once per feature: their pages take the browser the longest.
                if (payload.bytes.size() > 65536 && folder != languages.front()) continue;
                const std::string file = stem + "-" + std::to_string(i) + ".html";
                WriteFile(out / file, composer.Compose(feature, language->code, payload.bytes, payload.bytes));
                manifest.push_back({{"file", file},
                                    {"benign", benign},
                                    {"feature", std::string(feature.name)},
                                    {"language", folder},
                                    {"payload", payload.name},
                                    {"bytes", payload.bytes.size()}});
                ++pages;
            }
        }
    }
    // A page whose title holds the URL (the contexts template) cannot be held to the benign page's title.
    const nlohmann::json whole = {{"titleHasUrl", args.count("--template") != 0}, {"pages", manifest}};
    WriteFile(out / "manifest.json", whole.dump(1));
    std::printf("hostile_pages: %zu pages from %zu payloads in %s\n", pages, payloads.size(), out.string().c_str());
    return 0;
}
