/*
 * Supplies a small fixed body and its content type in place of a blocked resource.
 * ComposeBlockedResource checks its arguments, empties both outputs, then lets IsFlashMovie choose
 * between two constant byte arrays by the resource's text. The resource itself is never opened.
 */
#include "providers/blocked_resource_provider.h"

#include "errors/boundary_guard.h"
#include "runtime/exception.h"

#include <algorithm>
#include <locale>

namespace cf::response_provider {

const std::uint8_t BlockedResourceProvider::kGif[43] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B,
};

const std::uint8_t BlockedResourceProvider::kSwf[37] = {
    0x46, 0x57, 0x53, 0x01, 0x25, 0x00, 0x00, 0x00, 0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00, 0x0C,
    0x01, 0x00, 0x43, 0x02, 0xEC, 0xE9, 0xD8, 0x3F, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
};

// Looks for the extension anywhere in the text, ignoring case, so "/ad.SWF?x=1" matches although a
// query follows. An empty text does not match and so leads to the image.
bool BlockedResourceProvider::IsFlashMovie(const oru::string16_t& resource) {
    static constexpr char16_t kExtension[] = u".swf";
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    const auto upper = [&facet](char16_t unit) { return facet.toupper(static_cast<wchar_t>(unit)); };
    // The end is moved back by one to leave out the array's terminating null, which would
    // otherwise have to match as well.
    return std::search(resource.begin(), resource.end(), std::begin(kExtension), std::end(kExtension) - 1,
                       [&upper](char16_t a, char16_t b) { return upper(a) == upper(b); }) != resource.end();
}

oru::ResultCode BlockedResourceProvider::ComposeBlockedResource(const oru::string16_t* resource,
                                                                std::uint32_t /*reserved*/, oru::ByteBuffer* body,
                                                                oru::string16_t* contentType) {
    return helpers::Guard(helpers::TraceTo{Tracer(), "cf\tresponse_provider\t"}, [&] {
        if (!resource || !body || !contentType) {
            throw oru::InvalidArgumentException(u"resource, body and content type are mandatory",
                                                oru::site::kBlockedResourceArguments, oru::rc::kInvalidArgument);
        }
        // Both outputs are emptied only after the argument check, so a call with a null argument
        // leaves the others untouched. Append adds to what is there, so earlier content has to go
        // first.
        body->Clear();
        contentType->clear();
        if (IsFlashMovie(*resource)) {
            body->Append(kSwf, sizeof kSwf);
            *contentType = u"application/x-shockwave-flash";
        } else {
            body->Append(kGif, sizeof kGif);
            *contentType = u"image/gif";
        }
        return oru::rc::kOk;
    });
}

} // namespace cf::response_provider
