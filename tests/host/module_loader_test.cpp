// ModuleLoader: opens a library with both exports, says why when it cannot, and keeps a library loaded
// while it reports live objects. The stand-in libraries come from the build (HOST_FAKE_MODULE*).
#include <blockpage_host/module_loader.h>
#include <blockpage_host/text.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <cstdlib>

namespace blockpage::host {
namespace {

// Build paths are plain ASCII, so the narrow environment serves on both targets.
std::filesystem::path PathOf(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? PathFromUtf8(value) : std::filesystem::path();
}

TEST(ModuleLoader, OpensALibraryAndResolvesBothExports) {
    ModuleLoader loader(PathOf("HOST_FAKE_MODULE"));
    ASSERT_TRUE(loader.IsOpen()) << loader.Error();
    ASSERT_NE(loader.GetObjectFactory(), nullptr);
    ASSERT_NE(loader.CanUnloadModule(), nullptr);
    IObjectFactory* factory = nullptr;
    EXPECT_EQ(loader.GetObjectFactory()(nullptr, 1, &factory), oru::rc::kNotImplemented);
    EXPECT_EQ(loader.CanUnloadModule()(), oru::rc::kOk);

    ModuleLoader moved(std::move(loader));
    EXPECT_FALSE(loader.IsOpen()); // NOLINT(bugprone-use-after-move): the moved-from loader is closed on purpose
    ASSERT_TRUE(moved.IsOpen());
    EXPECT_TRUE(moved.Close());
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(moved.GetObjectFactory(), nullptr);
}

TEST(ModuleLoader, KeepsALibraryWithLiveObjectsLoaded) {
    ModuleLoader loader(PathOf("HOST_FAKE_MODULE"));
    ASSERT_TRUE(loader.IsOpen()) << loader.Error();
    auto setAlive = reinterpret_cast<void (*)(int)>(loader.Symbol("fakeModuleSetAlive"));
    ASSERT_NE(setAlive, nullptr);
    setAlive(1);
    EXPECT_FALSE(loader.Close()); // not unloaded: its objects would lose their code
    EXPECT_FALSE(loader.IsOpen());
    setAlive(0); // the library is still mapped, so its code is still callable
    EXPECT_EQ(loader.Symbol("fakeModuleSetAlive"), nullptr);
}

TEST(ModuleLoader, NamesTheExportALibraryLacks) {
    ModuleLoader loader;
    EXPECT_FALSE(loader.Open(PathOf("HOST_FAKE_MODULE_INCOMPLETE")));
    EXPECT_FALSE(loader.IsOpen());
    EXPECT_NE(loader.Error().find("oruCanUnloadModule"), std::string::npos) << loader.Error();
}

TEST(ModuleLoader, ExplainsWhatCannotBeLoaded) {
    test::TempTree tree;
    tree.Write("not-a-module.dll", "just text");
    for (const char* name : {"absent-module.dll", "not-a-module.dll"}) {
        SCOPED_TRACE(name);
        ModuleLoader loader(tree.Root() / name);
        EXPECT_FALSE(loader.IsOpen());
        EXPECT_EQ(loader.GetObjectFactory(), nullptr);
        EXPECT_NE(loader.Error().find(name), std::string::npos) << loader.Error();
        EXPECT_FALSE(loader.Close());
    }
    ModuleLoader unnamed{std::filesystem::path()};
    EXPECT_FALSE(unnamed.IsOpen());
    EXPECT_EQ(unnamed.Error(), "no module file named (the name is empty)");
}

TEST(ModuleLoader, OpensTheBuiltModule) {
    const auto path = ModulePathFromEnvironment();
    if (!path) GTEST_SKIP() << "BLOCKPAGE_MODULE is not set (the build has no module yet)";
    ModuleLoader loader(*path);
    ASSERT_TRUE(loader.IsOpen()) << loader.Error();
    EXPECT_NE(loader.GetObjectFactory(), nullptr);
    EXPECT_EQ(loader.CanUnloadModule()(), oru::rc::kOk); // nothing of it alive yet
    EXPECT_TRUE(loader.Close());
}

} // namespace
} // namespace blockpage::host
