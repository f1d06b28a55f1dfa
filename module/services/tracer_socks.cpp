#include "services/tracer_socks.h"

#include "errors/logic_error.h"
#include "runtime/objclient.h"

#include <cstring>

namespace cf {

TracerSocks::~TracerSocks() {
    // Prefix first, then the inner tracer; the object base goes last.
    prefix_ = oru::string8_t();
    inner_.Reset();
}

oru::objptr_t<TracerSocks> TracerSocks::Create(IServiceLocator* locator, const char* prefix) {
    if (!prefix || !*prefix) {
        helpers::ThrowLogicError("What do you need these socks for without prefix?", oru::site::kTracerSocksPrefix);
    }
    auto socks = oru::CreateChecked<TracerSocks>(locator, oru::site::kTracerSocksCreate,
                                                 u"TracerSocks:: Create() failed to create an object");
    socks->inner_ = oru::GetInterfaceChecked<oru::ITracer>(locator);
    socks->prefix_.append(prefix, std::strlen(prefix));
    socks->prefix_.push_back('\t');
    return socks;
}

oru::ResultCode TracerSocks::RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) {
    const std::uint32_t room = prefix_.size();
    if (!buffer || size > 0xFFFFFFFFu - room) return oru::rc::kInvalidArgument;
    if (*buffer) *buffer -= room;
    const oru::ResultCode result = inner_->RequestRecordBuffer(code, buffer, size + room);
    // Whatever the inner tracer leaves is handed back behind the prefix room, so a later commit stays inside it.
    if (*buffer) *buffer += room;
    return result;
}

oru::ResultCode TracerSocks::CommitRecord(char* buffer, std::uint32_t length) {
    const std::uint32_t room = prefix_.size();
    if (buffer) {
        buffer -= room;
        std::memcpy(buffer, prefix_.data(), room);
        length += room;
    }
    return inner_->CommitRecord(buffer, length);
}

} // namespace cf
