// Placeholders for blocked resources that get no page: a transparent 1x1 GIF, or an empty SWF movie for
// addresses that contain ".swf" in any case.
#pragma once

#include "runtime/objbase.h"

#include <oru/blockpage.h>

#include <cstdint>

namespace cf::response_provider {

class BlockedResourceProvider final
    : public oru::CountedObject<BlockedResourceProvider, oru::Memory::HostAllocator, IBlockedResourceProvider>,
      public oru::ObjectBase {
public:
    static const std::uint8_t kGif[43];
    static const std::uint8_t kSwf[37];

    explicit BlockedResourceProvider(IServiceLocator* locator) : ObjectBase(locator) {}

    oru::ResultCode ORU_CALL ComposeBlockedResource(const oru::string16_t* resource, std::uint32_t reserved,
                                                    oru::ByteBuffer* body, oru::string16_t* contentType) override;

    // First-occurrence search of ".swf", comparing units upper-cased by the global locale.
    static bool IsFlashMovie(const oru::string16_t& resource);
};

} // namespace cf::response_provider
