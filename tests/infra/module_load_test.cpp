// The test environment hands every test that needs it a path to the built module that this target can load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <oru/windows_api.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

// Loads the module named by BLOCKPAGE_MODULE with the platform's own loader and looks up its two
// exports by name. An unset variable becomes an empty string here, so the tests check the path's
// length or content first and need not handle null. Windows expects a drive path with backslashes,
// other targets a path from the root.
std::string ModulePath() {
    const char* path = std::getenv("BLOCKPAGE_MODULE");
    return path ? path : "";
}

#if defined(_WIN32)
TEST(ModulePath, IsAWindowsPath) {
    const std::string path = ModulePath();
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.substr(0, 3), "Z:\\");
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
}

TEST(ModulePath, LoadsAndHasTheEntryPoints) {
    const std::string path = ModulePath();
    ASSERT_FALSE(path.empty());
    // The length -1 includes the terminating zero in the count, and the missing output buffer
    // makes this call only measure.
    const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    ASSERT_GT(units, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), units);
    HMODULE module = LoadLibraryW(wide.c_str());
    ASSERT_NE(module, nullptr) << path << " error " << GetLastError();
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, "oruGetObjectFactory")), nullptr);
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, "oruCanUnloadModule")), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}
#else
TEST(ModulePath, IsAnAbsolutePath) {
    const std::string path = ModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
}

TEST(ModulePath, LoadsAndHasTheEntryPoints) {
    const std::string path = ModulePath();
    ASSERT_FALSE(path.empty());
    // RTLD_NOW resolves undefined functions during the load, so an unresolved one fails here with
    // a message from dlerror instead of at its first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(dlsym(module, "oruGetObjectFactory"), nullptr);
    EXPECT_NE(dlsym(module, "oruCanUnloadModule"), nullptr);
    EXPECT_EQ(dlclose(module), 0);
}
#endif

} // namespace
