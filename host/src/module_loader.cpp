#include <blockpage_host/module_loader.h>

#include <blockpage_host/text.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include <oru/windows_api.h>

#if !defined(_WIN32)
#include <blockpage_host/elf_layout.h>

#include <dlfcn.h>
#endif

namespace blockpage::host {

namespace {

#if defined(_WIN32)
std::string LastWindowsError(const char* what) {
    const DWORD error = GetLastError();
    std::string text = std::string(what) + " failed with error " + std::to_string(error);
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length && message) {
        std::u16string wide(reinterpret_cast<const char16_t*>(message), length);
        while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u' '))
            wide.pop_back();
        text += ": " + Utf16ToUtf8(wide);
    }
    // The system's text names its subject "%1" (inserts are not filled in, since a message may not take them).
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at))
        text.replace(at, 2, "the file");
    if (message) LocalFree(message);
    return text;
}

void* LookUp(void* handle, const char* name) {
    // FARPROC is the generic function pointer of GetProcAddress; going through void (*)() keeps the
    // conversion to the real type free of function-cast warnings.
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle), name)));
}
#else
void* LookUp(void* handle, const char* name) {
    return dlsym(handle, name);
}

std::string LastDlError(const char* what) {
    const char* message = dlerror();
    return std::string(what) + " failed" + (message ? std::string(": ") + message : std::string());
}
#endif

} // namespace

std::optional<std::filesystem::path> ModulePathFromEnvironment() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"BLOCKPAGE_MODULE");
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
#else
    const char* value = std::getenv("BLOCKPAGE_MODULE");
    if (!value || !*value) return std::nullopt;
    return PathFromUtf8(value);
#endif
}

ModuleLoader::ModuleLoader(const std::filesystem::path& path) {
    Open(path);
}

ModuleLoader::ModuleLoader(ModuleLoader&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      getObjectFactory_(std::exchange(other.getObjectFactory_, nullptr)),
      canUnloadModule_(std::exchange(other.canUnloadModule_, nullptr)), path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

ModuleLoader& ModuleLoader::operator=(ModuleLoader&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        getObjectFactory_ = std::exchange(other.getObjectFactory_, nullptr);
        canUnloadModule_ = std::exchange(other.canUnloadModule_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

ModuleLoader::~ModuleLoader() {
    Close();
}

bool ModuleLoader::Open(const std::filesystem::path& path) {
    Close();
    // An empty name is no file: dlopen would hand back the program itself.
    if (path.empty()) {
        path_.clear();
        error_ = "no module file named (the name is empty)";
        return false;
    }
    // A bare file name would send both loaders searching the system's library folders; the file named
    // here is the one meant, so it is made absolute first.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    path_ = ec ? path : absolute;
    error_.clear();
    const std::string name = PathToUtf8(path_);
    // A FIFO or a device named as the module would leave the loader waiting or reading for ever.
    const auto status = std::filesystem::status(path_, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error_ = name + ": not a regular file";
        return false;
    }
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(path_.c_str());
    if (!module) {
        error_ = name + ": " + LastWindowsError("LoadLibraryW");
        return false;
    }
    void* handle = module;
    void* factory = LookUp(handle, kGetObjectFactoryName);
    void* canUnload = LookUp(handle, kCanUnloadModuleName);
    if (!factory || !canUnload) {
        error_ = name + ": " +
                 LastWindowsError(
                     (std::string("GetProcAddress(") + (factory ? kCanUnloadModuleName : kGetObjectFactoryName) + ")")
                         .c_str());
        FreeLibrary(module);
        return false;
    }
#else
    // Checked before dlopen maps it: a segment past the end of a truncated file would fault inside the loader.
    if (std::string fault = ElfFileFault(path_); !fault.empty()) {
        error_ = name + ": " + fault;
        return false;
    }
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error_ = LastDlError("dlopen");
        return false;
    }
    dlerror();
    void* factory = LookUp(handle, kGetObjectFactoryName);
    void* canUnload = factory ? LookUp(handle, kCanUnloadModuleName) : nullptr;
    if (!factory || !canUnload) {
        error_ = name + ": " +
                 LastDlError(
                     (std::string("dlsym(") + (factory ? kCanUnloadModuleName : kGetObjectFactoryName) + ")").c_str());
        dlclose(handle);
        return false;
    }
#endif
    handle_ = handle;
    getObjectFactory_ = reinterpret_cast<GetObjectFactoryFunction>(factory);
    canUnloadModule_ = reinterpret_cast<CanUnloadModuleFunction>(canUnload);
    return true;
}

void* ModuleLoader::Symbol(const char* name) const noexcept {
    return handle_ ? LookUp(handle_, name) : nullptr;
}

bool ModuleLoader::Close() noexcept {
    if (!handle_) return false;
    const bool canUnload = !canUnloadModule_ || canUnloadModule_() == oru::rc::kOk;
    void* handle = std::exchange(handle_, nullptr);
    getObjectFactory_ = nullptr;
    canUnloadModule_ = nullptr;
    if (!canUnload) return false; // deliberately kept loaded, see the declaration
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
    return true;
}

} // namespace blockpage::host
