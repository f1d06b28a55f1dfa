// A host whose interface classes are its own C++ types, with the same operations in the same slots: the module
// must serve it in every build, the sanitized ones included (a vptr check on the module's calls would stop the
// process at the first one).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

namespace own {
struct Unknown {
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;
    virtual std::int32_t QueryInterface(std::uint32_t iid, void** object) = 0;

protected:
    ~Unknown() = default;
};
struct Provider : Unknown {
    virtual std::int32_t GetInterface(std::uint32_t iid, std::uint32_t reserved, void** object) = 0;

protected:
    ~Provider() = default;
};
struct Memory : Unknown {
    virtual void* Alloc(std::uint32_t size) = 0;
    virtual void* Realloc(void* memory, std::uint32_t size) = 0;
    virtual void Free(void* memory) = 0;

protected:
    ~Memory() = default;
};
struct Factory : Unknown {
    virtual std::int32_t CreateInstance(Provider* provider, std::uint32_t iid, void** object) = 0;

protected:
    ~Factory() = default;
};
} // namespace own

std::atomic<int> gReferences{0};

// Static objects: counted, never freed.
struct Heap final : own::Memory {
    std::int32_t AddRef() override { return ++gReferences; }
    std::int32_t Release() override { return --gReferences; }
    std::int32_t QueryInterface(std::uint32_t, void** object) override {
        *object = nullptr;
        return static_cast<std::int32_t>(0x80000001u);
    }
    void* Alloc(std::uint32_t size) override { return std::malloc(size); }
    void* Realloc(void* memory, std::uint32_t size) override { return std::realloc(memory, size); }
    void Free(void* memory) override { std::free(memory); }
} gHeap;

// Answers only the allocator: the component's creation then fails, after calls on both host objects.
struct Services final : own::Provider {
    std::int32_t AddRef() override { return ++gReferences; }
    std::int32_t Release() override { return --gReferences; }
    std::int32_t QueryInterface(std::uint32_t, void** object) override {
        *object = nullptr;
        return static_cast<std::int32_t>(0x80000001u);
    }
    std::int32_t GetInterface(std::uint32_t iid, std::uint32_t, void** object) override {
        ++asked;
        *object = nullptr;
        if (iid != 0x9CCA5603u) return static_cast<std::int32_t>(0x8000004Cu);
        gHeap.AddRef();
        *object = static_cast<own::Memory*>(&gHeap);
        return 0;
    }
    int asked = 0;
} gServices;

TEST(ForeignInterfaceTypes, TheModuleCallsAHostOfItsOwnTypes) {
    const char* path = std::getenv("BLOCKPAGE_MODULE");
    ASSERT_NE(path, nullptr);
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetFactory = std::int32_t (*)(void*, std::uint32_t, own::Factory**);
    using CanUnload = std::int32_t (*)();
    const auto getFactory = reinterpret_cast<GetFactory>(dlsym(module, "oruGetObjectFactory"));
    const auto canUnload = reinterpret_cast<CanUnload>(dlsym(module, "oruCanUnloadModule"));
    ASSERT_NE(getFactory, nullptr);
    ASSERT_NE(canUnload, nullptr);

    own::Factory* factory = nullptr;
    ASSERT_EQ(getFactory(nullptr, 0xDB26EDA2u, &factory), 0);
    void* component = reinterpret_cast<void*>(1);
    EXPECT_LT(factory->CreateInstance(&gServices, 0, &component), 0);
    EXPECT_EQ(component, nullptr);
    EXPECT_GT(gServices.asked, 1) << "the module stopped before it used the allocator";
    factory->Release();
    EXPECT_EQ(gReferences.load(), 0) << "the module kept references to the host's objects";
    EXPECT_EQ(canUnload(), 0);
    EXPECT_EQ(dlclose(module), 0);
}

} // namespace
