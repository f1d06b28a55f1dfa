// A minimal host of the blockpage module: it loads the module by its path, offers the five services the module
// asks for in their simplest correct form, composes one page of each feature and the two placeholders, releases
// everything and checks that the module may be unloaded.
//
//   example_host [MODULE [SAMPLES_DIR [OUT_DIR]]]    (defaults: the installed module and samples, ".")
#include <oru/blockpage.h>
#include <oru/category_info.h>
#include <oru/feature_table.h>
#include <oru/module_exports.h>
#include <oru/objptr.h>
#include <oru/utf.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;
using oru::objptr_t;
using oru::ResultCode;
namespace rc = oru::rc;

// Every object of this host: reference counted, freed by its last Release.
template <class Interface, oru::iid_t Iid = Interface::kIid> class Object : public Interface {
public:
    virtual ~Object() = default;
    std::int32_t ORU_CALL AddRef() override { return ++references_; }
    std::int32_t ORU_CALL Release() override {
        // The result goes into a local because the object, counter included, is gone after the
        // delete. Of two threads releasing together, only one sees 0.
        const std::int32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }
    ResultCode ORU_CALL QueryInterface(oru::iid_t iid, void** object) override {
        if (!object) return rc::kInvalidArgument;
        *object = nullptr;
        // Id 0 is answered as well as the interface's own id. Objects declared with Iid 0, such as
        // Localizer and CategoryView, can therefore be queried by 0 alone.
        if (iid != 0 && iid != Iid) return rc::kNoInterface;
        *object = static_cast<Interface*>(this);
        AddRef();
        return rc::kOk;
    }
    std::int32_t References() const { return references_; }

private:
    // The count starts at 1 for the creator. Make attaches to that reference, while
    // CreateLocalizer and CreateCategoryView pass it on to their caller, so an extra AddRef at
    // creation would leak the object.
    std::atomic<std::int32_t> references_{1};
};

template <class T, class... Args> objptr_t<T> Make(Args&&... args) {
    return objptr_t<T>::Attach(new T(std::forward<Args>(args)...));
}

using Table = std::map<std::u16string, std::u16string>;

// A flat JSON object of string keys and string values, UTF-8 in the file, UTF-16 in the table.
bool ReadTable(const fs::path& file, Table& table) {
    // Walks the text with one index, i, that both lambdas share and advance, so the order of the
    // calls is the grammar. On false the table may hold the entries read so far; the callers drop
    // it then.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < text.size() && std::strchr(" \t\r\n", text[i]))
            ++i;
    };
    // Reads one quoted string from i and leaves i behind its closing quote. It appends to out, so
    // out must come in empty, as key and value do in the loop below.
    const auto string = [&](std::u16string& out) {
        skip();
        if (i >= text.size() || text[i++] != '"') return false;
        while (i < text.size() && text[i] != '"') {
            if (text[i] != '\\') {
                // NextUtf8CodePoint moves i past the bytes it read, hence no increment here. The
                // two bytes C3 A9 give the one unit 00E9, while a code point above FFFF gives two
                // units.
                oru::utf::EncodeUtf16(oru::utf::NextUtf8CodePoint(text.data(), text.size(), i),
                                      [&](char16_t unit) { out.push_back(unit); });
                continue;
            }
            if (++i >= text.size()) return false;
            const char escape = text[i++];
            // The two strings run in parallel: the letter n is at index 5 of the first, and the
            // line feed is at index 5 of the second.
            const std::string_view named = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (named.find(escape) != std::string_view::npos) {
                out.push_back(static_cast<char16_t>(meant[named.find(escape)]));
                continue;
            }
            // \uXXXX is one UTF-16 unit: a pair of them gives a surrogate pair as it is.
            char16_t unit = 0;
            for (int k = 0; k < 4; ++k, ++i) {
                // An escape letter other than u, or the end of the text, becomes a zero character
                // here; that is no hex digit, so the string is refused below.
                const char c = escape == 'u' && i < text.size() ? text[i] : '\0';
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0) return false;
                unit = static_cast<char16_t>(unit * 16 + digit);
            }
            out.push_back(unit);
        }
        // The loop stops at a closing quote or at the end of the text. True means the quote was
        // there, and i steps over it.
        return i++ < text.size();
    };
    skip();
    if (!in || i >= text.size() || text[i++] != '{') return false;
    for (skip(); i < text.size() && text[i] != '}';) {
        std::u16string key, value;
        if (!string(key)) return false;
        skip();
        if (i >= text.size() || text[i++] != ':' || !string(value)) return false;
        // A key that occurs twice keeps its last value.
        table[key] = value;
        skip();
        if (i < text.size() && text[i] == ',') ++i, skip();
    }
    // The loop also ends when the text runs out, so the closing brace must be there for success.
    // What follows the brace is not looked at.
    return i < text.size();
}

// The language folders of the samples by the host's language code (the first 32-bit word of a language value).
const char* LanguageFolder(const void* language) {
    std::uint32_t code = 0;
    // The value arrives as an untyped pointer, so its first four bytes, which must be readable,
    // are copied out; a cast would need the right type and alignment.
    std::memcpy(&code, language, sizeof code);
    switch (code) {
    case 0:
        return "ar";
    case 1:
        return "en";
    case 2:
        return "de";
    case 6:
        return "ja";
    case 9:
        return "he";
    // An unlisted code gives null, which CreateLocalizer and CreateCategoryView turn into
    // kNotFound. They must test it before building a path from it.
    default:
        return nullptr;
    }
}

struct Allocator final : Object<IAllocator> {
    // malloc(0) may return null, which a caller could take for exhausted memory, so an empty
    // request gets one byte.
    void* ORU_CALL Alloc(std::uint32_t size) override { return std::malloc(size == 0 ? 1 : size); }
    void* ORU_CALL Realloc(void* memory, std::uint32_t size) override { return std::realloc(memory, size); }
    void ORU_CALL Free(void* memory) override { std::free(memory); }
};

// Lends record buffers from the C heap, prints each committed record to standard error and frees it.
struct Tracer final : Object<oru::ITracer> {
    ResultCode ORU_CALL RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) override {
        if (!buffer || (code != kOpenRecord && code != kGrowRecord)) return rc::kInvalidArgument;
        // For an opening request the old value of *buffer is ignored. For a growing one it must be
        // the buffer lent before, whose contents realloc carries over, possibly to a new address.
        void* memory = code == kOpenRecord ? std::malloc(size) : std::realloc(*buffer, size);
        if (!memory) return rc::kOutOfMemory; // a failed growth leaves the old buffer lent
        *buffer = static_cast<char*>(memory);
        return rc::kOk;
    }
    ResultCode ORU_CALL CommitRecord(char* buffer, std::uint32_t length) override {
        if (!buffer) return rc::kOk;
        std::fprintf(stderr, "trace: %.*s\n", static_cast<int>(length), buffer);
        std::free(buffer);
        return rc::kOk;
    }
};

// Texts of one translation; {Name} in a text is asked of the module's resolver ({Timestamp}: the time of day).
struct Localizer final : Object<ILocalizer, 0> {
    Localizer(Table table, IVariableResolver* variables) : texts(std::move(table)), resolver(variables) {}
    ResultCode ORU_CALL Localize(const oru::string16_t* key, oru::string16_t* text) override {
        if (!key || !text) return rc::kInvalidArgument;
        const auto found = texts.find(std::u16string(key->data(), key->size()));
        if (found == texts.end()) return rc::kNotFound;
        std::u16string out;
        const std::u16string& raw = found->second;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // For "Generated at {Timestamp}." the brace is at 13 and close at 23, so the name is
            // the 9 units from 14. After the value is appended, i is set to 23 and the loop goes
            // on with the full stop at 24. A brace that is not closed gives npos.
            const std::size_t close = raw[i] == u'{' ? raw.find(u'}', i) : std::u16string::npos;
            oru::string16_t value;
            if (close != std::u16string::npos && resolver) {
                const oru::string16_t name(raw.data() + i + 1, close - i - 1, nullptr);
                if (oru::Succeeded(resolver->Resolve(&name, &value))) {
                    out.append(value.data(), value.size());
                    i = close;
                    continue;
                }
            }
            // Ordinary characters land here, and so does the brace of a name the resolver refuses.
            // The rest of that name follows unit by unit, so the placeholder stays in the text as
            // written.
            out.push_back(raw[i]);
        }
        text->assign(out.data(), out.size());
        return rc::kOk;
    }
    const Table texts;
    const objptr_t<IVariableResolver> resolver;
};

struct LocalizationManager final : Object<localization_manager::ILocalizationManager> {
    explicit LocalizationManager(fs::path root) : translations(std::move(root)) {}
    ResultCode ORU_CALL Reserved1() override { return rc::kNotImplemented; }
    ResultCode ORU_CALL CreateLocalizer(const oru::string16_t* name, const void* language, IVariableResolver* resolver,
                                        ILocalizer** localizer) override {
        if (!name || !language || !localizer) return rc::kInvalidArgument;
        *localizer = nullptr;
        const char* folder = LanguageFolder(language);
        Table table;
        std::string file(name->size(), '\0');
        oru::utf::EncodeUtf16AsUtf8(name->data(), name->size(), file.data());
        // The folder is tested first because a null pointer must not reach the path operator. With
        // language word 1 and the name anti-phishing, the file read is en/anti-phishing.json below
        // translations. A missing translation and a malformed one both give kNotFound.
        if (!folder || !ReadTable(translations / folder / (file + ".json"), table)) return rc::kNotFound;
        *localizer = new Localizer(std::move(table), resolver);
        return rc::kOk;
    }
    const fs::path translations;
};

// Category names of one language, from categories.json ({"id": "name", ...}).
struct CategoryView final : Object<ICategoryView, 0> {
    explicit CategoryView(Table table) : names(std::move(table)) {}
    ResultCode ORU_CALL Reserved1() override { return rc::kNotImplemented; }
    ResultCode ORU_CALL Reserved2() override { return rc::kNotImplemented; }
    ResultCode ORU_CALL Reserved3() override { return rc::kNotImplemented; }
    ResultCode ORU_CALL Reserved4() override { return rc::kNotImplemented; }
    ResultCode ORU_CALL Reserved5() override { return rc::kNotImplemented; }
    ResultCode ORU_CALL GetCategoryRecursive(const std::uint32_t* id, CategoryInfo* info) override {
        if (!id || !info) return rc::kInvalidArgument;
        // The table is keyed by the id in decimal, so 77 is looked up as the text "77". The digits
        // are ASCII, which makes it right to widen them one char at a time.
        const std::string digits = std::to_string(*id);
        const auto found = names.find(std::u16string(digits.begin(), digits.end()));
        if (found == names.end()) return rc::kNotFound;
        info->name.assign(found->second.data(), found->second.size());
        return rc::kOk;
    }
    const Table names;
};

struct CategoryViewFactory final : Object<cf::categorization::wcc_view::ICategoryViewFactory> {
    explicit CategoryViewFactory(fs::path root) : translations(std::move(root)) {}
    // The localization manager passed in is not used: the view gets its names from
    // categories.json, which is read anew on each call.
    ResultCode ORU_CALL CreateCategoryView(localization_manager::ILocalizationManager*, const void* language,
                                           ICategoryView** view) override {
        if (!language || !view) return rc::kInvalidArgument;
        *view = nullptr;
        const char* folder = LanguageFolder(language);
        Table table;
        if (!folder || !ReadTable(translations / folder / "categories.json", table)) return rc::kNotFound;
        *view = new CategoryView(std::move(table));
        return rc::kOk;
    }
    const fs::path translations;
};

// %ProductType% is the one variable the module asks the environment to expand.
struct Environment final : Object<IEnvironment> {
    ResultCode ORU_CALL Expand(const char16_t* text, oru::string16_t* result) override {
        if (!text || !result) return rc::kInvalidArgument;
        const std::u16string name = u"%ProductType%", value = u"Home";
        std::u16string expanded(text);
        // The search resumes behind the inserted text. In "a%ProductType%b" the name is found at
        // 1, Home takes its place and the next search starts at 5, so a value is not expanded
        // again.
        for (auto at = expanded.find(name); at != std::u16string::npos; at = expanded.find(name, at + value.size()))
            expanded.replace(at, name.size(), value);
        result->assign(expanded.data(), expanded.size());
        return rc::kOk;
    }
};

// Finds a service by its interface id. The pointers must be set before the locator is given to the
// module, since a match calls AddRef on the service without testing it for null.
struct ServiceLocator final : Object<IServiceLocator> {
    ResultCode ORU_CALL GetInterface(oru::iid_t iid, std::uint32_t, void** object) override {
        if (!object) return rc::kInvalidArgument;
        *object = nullptr;
        // The callers cast to the interface first because a void pointer keeps no type, and the
        // receiver reads it back as exactly that interface. The added reference belongs to the
        // receiver.
        const auto hand = [object](auto* service) {
            service->AddRef();
            *object = service;
            return rc::kOk;
        };
        if (iid == IAllocator::kIid) return hand(static_cast<IAllocator*>(allocator.get()));
        if (iid == oru::ITracer::kIid) return hand(static_cast<oru::ITracer*>(tracer.get()));
        if (iid == localization_manager::ILocalizationManager::kIid)
            return hand(static_cast<localization_manager::ILocalizationManager*>(localization.get()));
        if (iid == cf::categorization::wcc_view::ICategoryViewFactory::kIid)
            return hand(static_cast<cf::categorization::wcc_view::ICategoryViewFactory*>(categories.get()));
        if (iid == IEnvironment::kIid) return hand(static_cast<IEnvironment*>(environment.get()));
        return rc::kNoInterface;
    }
    objptr_t<Allocator> allocator;
    objptr_t<Tracer> tracer;
    objptr_t<LocalizationManager> localization;
    objptr_t<CategoryViewFactory> categories;
    objptr_t<Environment> environment;
};

oru::string16_t Wide(const fs::path& path) {
    const std::u16string text = path.u16string();
    return oru::string16_t(text.data(), text.size(), nullptr);
}

bool Write(const fs::path& file, const void* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::printf("%s: %zu bytes\n", file.filename().string().c_str(), size);
    return static_cast<bool>(out);
}

// Asks the component for the feature's provider and composes one page with the verdict.
template <class Source>
bool Compose(const objptr_t<IObject>& component, const void* language, const char* name,
             const typename Source::provider_type::verdict_type& verdict, const fs::path& out) {
    objptr_t<Source> source;
    objptr_t<typename Source::provider_type> provider;
    oru::string8_t page; // no allocator: the module writes it on the process heap
    // Each step runs only if the one before it succeeded, so code keeps the first failure and a
    // single message reports it.
    ResultCode code = component.QueryTo(source);
    if (oru::Succeeded(code)) code = source->GetResponseProvider(language, provider.Put());
    if (oru::Succeeded(code)) code = provider->ComposeNotificationHtml(&verdict, &page);
    if (oru::Failed(code)) std::fprintf(stderr, "%s: failed with 0x%08X\n", name, static_cast<unsigned>(code));
    return oru::Succeeded(code) && Write(out / (std::string(name) + ".html"), page.data(), page.size());
}

bool Placeholder(const objptr_t<IObject>& component, const char16_t* resource, const char* file, const fs::path& out) {
    objptr_t<cf::response_provider::IBlockedResourceProviderSource> source;
    objptr_t<IBlockedResourceProvider> provider;
    const oru::string16_t address(resource);
    oru::ByteBuffer body;
    oru::string16_t contentType;
    ResultCode code = component.QueryTo(source);
    if (oru::Succeeded(code)) code = source->GetResponseProvider(nullptr, provider.Put());
    if (oru::Succeeded(code)) code = provider->ComposeBlockedResource(&address, 0, &body, &contentType);
    if (oru::Failed(code)) std::fprintf(stderr, "%s: failed with 0x%08X\n", file, static_cast<unsigned>(code));
    // EncodeUtf16AsUtf8 is given no capacity, so the string has to be sized first. Utf8LengthOf
    // counts bytes, of which one UTF-16 unit can need up to three.
    std::string type(oru::utf::Utf8LengthOf(contentType.data(), contentType.size()), '\0');
    oru::utf::EncodeUtf16AsUtf8(contentType.data(), contentType.size(), type.data());
    std::printf("%s: %s\n", file, type.c_str());
    return oru::Succeeded(code) && Write(out / file, body.data(), body.size());
}

oru::string8_t Text(const char* text) {
    return oru::string8_t(text);
}

// Composes every page; what it creates of the module is released when it returns.
bool ComposeAll(IServiceLocator* locator, oruGetObjectFactoryFn getFactory, const fs::path& samples,
                const fs::path& out) {
    IObjectFactory* factory = nullptr; // static: its AddRef and Release do nothing
    objptr_t<IObject> component;
    // The || chain keeps factory from being used unless getFactory succeeded. Interface id 0 asks
    // for the component as a plain IObject, from which the setup and the sources are queried
    // later.
    if (oru::Failed(getFactory(nullptr, cf::response_provider::kClassId, &factory)) ||
        oru::Failed(factory->CreateInstance(locator, 0, component.PutVoid())))
        return false;

    cf::response_provider::Settings settings;
    settings.htmlTemplatesPath = Wide(samples / "templates");
    // Both names come from one stem: anti-phishing gives the template anti-phishing.html and the
    // localization name anti-phishing.
    const auto feature = [](cf::response_provider::FeatureTemplateSettings& entry, const char16_t* name) {
        entry.templateFile = (std::u16string(name) + u".html").c_str();
        entry.localizationName = name;
    };
    // The feature table names each feature's settings member and the samples' base name of its files.
    for (const blockpage::features::FeatureRow& row : blockpage::features::kFeatures) {
        // Widens the stem char by char, which holds for ASCII names only.
        const std::u16string stem(row.stem.begin(), row.stem.end());
        feature(settings.*row.settings, stem.c_str());
    }
    objptr_t<cf::response_provider::IResponseProviderSetup> setup;
    // Construct hands over the settings, so it comes before the first provider is asked for. If it
    // fails, no page is tried.
    if (oru::Failed(component.QueryTo(setup)) || oru::Failed(setup->Construct(&settings))) return false;

    const std::uint32_t english = 1; // the language value: its first 32-bit word is the language code
    namespace source = cf::response_provider;
    bool ok = true;
    // &= does not short-circuit as && would: after a failed page the others are still composed,
    // and ok stays false. Naming the source also fixes the verdict type, so a brace list is
    // enough, with its values going by position.
    ok &= Compose<source::IFileDownloadControlProviderSource>(
        component, &english, "file-download-control", {{}, Text("http://downloads.example.com/setup.exe")}, out);
    ok &= Compose<source::IAntiPhishingProviderSource>(
        component, &english, "anti-phishing",
        {0, 2, Text("https://report.example.com/false-positive"), Text("http://login.example.net/verify")}, out);
    ok &= Compose<source::IPersonalInfoControlProviderSource>(component, &english, "personal-info-control",
                                                              {{}, Text("https://forms.example.org/contact")}, out);
    ok &= Compose<source::IInternetUsageControlProviderSource>(
        component, &english, "internet-usage-control",
        {0, cf::internet_usage_control::OutagePeriod, Text("https://video.example.com/watch")}, out);
    // The blocked address comes first here and the report address second, while the anti-phishing
    // verdict takes them the other way round. Both are plain strings, so a swap would compile
    // unnoticed.
    ok &= Compose<source::IAntiMalwareProviderSource>(
        component, &english, "anti-malware",
        {0, 1, Text("http://files.example.com/invoice.pdf.exe"), Text("https://report.example.com/false-positive")},
        out);
    // The verdict gets this array as a begin and an end pointer, so it must outlive the Compose
    // call.
    const cf::web_site_control::http::WebSiteCategoryMatch matches[] = {{1, 2}, {2, 4}};
    ok &= Compose<source::IWebSiteControlProviderSource>(component, &english, "web-site-control",
                                                         {0,
                                                          4,
                                                          std::begin(matches),
                                                          std::end(matches),
                                                          {},
                                                          Text("http://games.example.com/play"),
                                                          Text("https://report.example.com/false-positive")},
                                                         out);
    ok &= Placeholder(component, u"http://images.example.com/banner.png", "placeholder.gif", out);
    ok &= Placeholder(component, u"http://media.example.com/intro.swf", "placeholder.swf", out);
    return ok;
}

// The services live until the module has released every reference it took to them.
bool Run(oruGetObjectFactoryFn getFactory, oruCanUnloadModuleFn canUnload, const fs::path& samples,
         const fs::path& out) {
    const auto locator = Make<ServiceLocator>();
    locator->allocator = Make<Allocator>();
    locator->tracer = Make<Tracer>();
    locator->localization = Make<LocalizationManager>(samples / "translations");
    locator->categories = Make<CategoryViewFactory>(samples / "translations");
    locator->environment = Make<Environment>();
    const bool composed = ComposeAll(locator.get(), getFactory, samples, out);
    const bool unloadable = canUnload() == rc::kOk; // no module object is left
    // A count of 1 is the host's own pointer. Anything higher means a reference to the service was
    // taken and not given back.
    const bool released = locator->References() == 1 && locator->allocator->References() == 1 &&
                          locator->tracer->References() == 1 && locator->localization->References() == 1 &&
                          locator->categories->References() == 1 && locator->environment->References() == 1;
    std::printf("composed: %s, module unloadable: %s, services released: %s\n", composed ? "yes" : "no",
                unloadable ? "yes" : "no", released ? "yes" : "no");
    return composed && unloadable && released;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path module = argc > 1 ? argv[1] : EXAMPLE_MODULE;
    const fs::path samples = argc > 2 ? argv[2] : EXAMPLE_SAMPLES;
    const fs::path out = argc > 3 ? argv[3] : ".";
#if defined(_WIN32)
    HMODULE library = LoadLibraryW(module.wstring().c_str());
    const auto symbol = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
#else
    // RTLD_NOW resolves all functions at once, so a module with an unmet dependency fails here and
    // not in the middle of a call.
    void* library = dlopen(module.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto symbol = [&](const char* name) { return dlsym(library, name); };
#endif
    if (!library) {
        std::fprintf(stderr, "example_host: cannot load %s\n", module.string().c_str());
        return 1;
    }
    const auto getFactory = reinterpret_cast<oruGetObjectFactoryFn>(symbol("oruGetObjectFactory"));
    const auto canUnload = reinterpret_cast<oruCanUnloadModuleFn>(symbol("oruCanUnloadModule"));
    // A missing export skips Run and gives exit code 1. The unload must stay after this line,
    // because getFactory and canUnload point into the module and Run calls through them.
    const bool ok = getFactory && canUnload && Run(getFactory, canUnload, samples, out);
#if defined(_WIN32)
    FreeLibrary(library);
#else
    dlclose(library);
#endif
    return ok ? 0 : 1;
}
