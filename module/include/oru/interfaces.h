// Every host interface the module uses or implements, with its identifier and its operations in slot order.
// IObject's three operations come first in each. Every operation that hands out an object hands out a counted
// reference, which the receiver releases (docs/host.md).
#pragma once

#include <oru/call.h>
#include <oru/result_code.h>

#include <cstdint>

namespace oru {
using iid_t = std::uint32_t;
template <class CharT> class basic_string_t;
using string8_t = basic_string_t<char>;
using string16_t = basic_string_t<char16_t>;
} // namespace oru

struct CategoryInfo;

struct IObject {
    static constexpr oru::iid_t kIid = 0;
    virtual std::int32_t ORU_CALL AddRef() = 0;
    virtual std::int32_t ORU_CALL Release() = 0;
    virtual oru::ResultCode ORU_CALL QueryInterface(oru::iid_t iid, void** object) = 0;

protected:
    ~IObject() = default;
};

// The module asks for exactly five identifiers: allocator, tracer, localization manager, environment and (for web
// site control) category view factory, with reserved 0, and releases every reference it gets.
struct IServiceLocator : IObject {
    static constexpr oru::iid_t kIid = 0x84B5BC07u;
    virtual oru::ResultCode ORU_CALL GetInterface(oru::iid_t iid, std::uint32_t reserved, void** object) = 0;

protected:
    ~IServiceLocator() = default;
};

struct IAllocator : IObject {
    static constexpr oru::iid_t kIid = 0x9CCA5603u;
    virtual void* ORU_CALL Alloc(std::uint32_t size) = 0;
    virtual void* ORU_CALL Realloc(void* memory, std::uint32_t size) = 0; // never called by the module
    virtual void ORU_CALL Free(void* memory) = 0;

protected:
    ~IAllocator() = default;
};

namespace oru {
struct ITracer : IObject {
    static constexpr iid_t kIid = 0x6EF3329Bu;
    static constexpr std::int32_t kOpenRecord = 300;
    static constexpr std::int32_t kGrowRecord = 1000;
    // (code, in/out buffer, size) -> 0 when granted. kOpenRecord: *buffer is null on entry; kGrowRecord: *buffer is
    // the buffer granted before and the bytes written so far must be kept. Any other result refuses: a refused
    // opening gets no commit. From request to commit the buffer is the tracer's; records come from many threads.
    virtual ResultCode ORU_CALL RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) = 0;
    // length bytes, no terminator or line end; 16-bit texts in the C runtime's multibyte encoding ('?' for what it
    // cannot hold). The tracer disposes of the buffer.
    virtual ResultCode ORU_CALL CommitRecord(char* buffer, std::uint32_t length) = 0;

protected:
    ~ITracer() = default;
};
} // namespace oru

struct IObjectFactory : IObject {
    static constexpr oru::iid_t kIid = 0x80077A33u;
    virtual oru::ResultCode ORU_CALL CreateInstance(IServiceLocator* locator, oru::iid_t iid, void** object) = 0;

protected:
    ~IObjectFactory() = default;
};

// The module's resolver, handed to CreateLocalizer: name without braces; "Timestamp" gives the local time of day
// HH:MM:SS, any other name itself; always 0. Kept by a localizer, it keeps the module from unloading.
struct IVariableResolver : IObject {
    static constexpr oru::iid_t kIid = 0x571E794Du;
    virtual oru::ResultCode ORU_CALL Resolve(const oru::string16_t* name, oru::string16_t* value) = 0;

protected:
    ~IVariableResolver() = default;
};

// A localizer has no identifier of its own; the localization manager hands it out. Providers keep it and call
// Localize on every composition, from any thread; text may carry an allocator that lives for the call only.
struct ILocalizer : IObject {
    virtual oru::ResultCode ORU_CALL Localize(const oru::string16_t* key, oru::string16_t* text) = 0;

protected:
    ~ILocalizer() = default;
};

namespace localization_manager {
struct ILocalizationManager : IObject {
    static constexpr oru::iid_t kIid = 0x9E168F3Fu;
    virtual oru::ResultCode ORU_CALL Reserved1() = 0; // never called by the module
    // language points to the host's language value; its first 32-bit word is the language code. Called once per
    // GetResponseProvider of a template feature.
    virtual oru::ResultCode ORU_CALL CreateLocalizer(const oru::string16_t* localizationName, const void* language,
                                                     IVariableResolver* resolver, ILocalizer** localizer) = 0;

protected:
    ~ILocalizationManager() = default;
};
} // namespace localization_manager

// A category view has no identifier of its own; only its sixth operation is used.
struct ICategoryView : IObject {
    virtual oru::ResultCode ORU_CALL Reserved1() = 0;
    virtual oru::ResultCode ORU_CALL Reserved2() = 0;
    virtual oru::ResultCode ORU_CALL Reserved3() = 0;
    virtual oru::ResultCode ORU_CALL Reserved4() = 0;
    virtual oru::ResultCode ORU_CALL Reserved5() = 0;
    virtual oru::ResultCode ORU_CALL GetCategoryRecursive(const std::uint32_t* categoryId, CategoryInfo* info) = 0;

protected:
    ~ICategoryView() = default;
};

namespace cf::categorization::wcc_view {
struct ICategoryViewFactory : IObject {
    static constexpr oru::iid_t kIid = 0x3809F270u;
    virtual oru::ResultCode ORU_CALL CreateCategoryView(localization_manager::ILocalizationManager* manager,
                                                        const void* language, ICategoryView** view) = 0;

protected:
    ~ICategoryViewFactory() = default;
};
} // namespace cf::categorization::wcc_view

// The module expands one text, "%ProductType%", when it creates a provider.
struct IEnvironment : IObject {
    static constexpr oru::iid_t kIid = 0x6DD4BCBBu;
    virtual oru::ResultCode ORU_CALL Expand(const char16_t* text, oru::string16_t* result) = 0;

protected:
    ~IEnvironment() = default;
};
