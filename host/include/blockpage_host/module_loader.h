// Opens the module library and resolves its two exports, as a product's host does.
#pragma once

#include <oru/interfaces.h>
#include <oru/module_exports.h>
#include <oru/result_code.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace blockpage::host {

// The exports, C calling convention.
using GetObjectFactoryFunction = oruGetObjectFactoryFn;
using CanUnloadModuleFunction = oruCanUnloadModuleFn;

inline constexpr const char* kGetObjectFactoryName = "oruGetObjectFactory";
inline constexpr const char* kCanUnloadModuleName = "oruCanUnloadModule";

// The module path named by the environment variable BLOCKPAGE_MODULE, if it is set and not empty.
std::optional<std::filesystem::path> ModulePathFromEnvironment();

class ModuleLoader {
public:
    ModuleLoader() = default;
    // Opens path at once; check IsOpen() and Error().
    explicit ModuleLoader(const std::filesystem::path& path);
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;
    ModuleLoader(ModuleLoader&& other) noexcept;
    ModuleLoader& operator=(ModuleLoader&& other) noexcept;
    // Closes the library (see Close).
    ~ModuleLoader();

    // Loads the library (RTLD_NOW | RTLD_LOCAL on Linux, LoadLibraryW on Windows) and resolves both
    // exports. On failure nothing stays loaded and Error() tells what failed.
    bool Open(const std::filesystem::path& path);
    // Unloads the library unless it says objects of it are still alive (oruCanUnloadModule not 0): then it
    // stays loaded for the life of the process, since unloading would pull code from under those objects.
    // Returns whether it was unloaded.
    bool Close() noexcept;

    bool IsOpen() const noexcept { return handle_ != nullptr; }
    const std::string& Error() const noexcept { return error_; }
    // The path last given to Open, made absolute.
    const std::filesystem::path& Path() const noexcept { return path_; }

    // Any other exported symbol of the open library, or null.
    void* Symbol(const char* name) const noexcept;

    GetObjectFactoryFunction GetObjectFactory() const noexcept { return getObjectFactory_; }
    CanUnloadModuleFunction CanUnloadModule() const noexcept { return canUnloadModule_; }

private:
    void* handle_ = nullptr;
    GetObjectFactoryFunction getObjectFactory_ = nullptr;
    CanUnloadModuleFunction canUnloadModule_ = nullptr;
    std::filesystem::path path_;
    std::string error_;
};

} // namespace blockpage::host
