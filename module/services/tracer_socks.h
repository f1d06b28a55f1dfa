// cf::TracerSocks: a tracer that puts a fixed prefix and a tab in front of every record and passes it on.
// The room for the prefix is reserved in the inner buffer, so the record text is never copied.
#pragma once

#include "runtime/objbase.h"

#include <oru/basic_string.h>
#include <oru/objptr.h>

namespace cf {

class TracerSocks final : public oru::CountedObject<TracerSocks, oru::Memory::ModuleNew, oru::ITracer>,
                          public oru::ObjectBase {
public:
    static oru::objptr_t<TracerSocks> Create(IServiceLocator* locator, const char* prefix);

    oru::ResultCode ORU_CALL RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) override;
    oru::ResultCode ORU_CALL CommitRecord(char* buffer, std::uint32_t length) override;

    explicit TracerSocks(IServiceLocator* locator) : ObjectBase(locator) {}
    ~TracerSocks();

private:
    oru::objptr_t<oru::ITracer> inner_;
    oru::string8_t prefix_;
};

} // namespace cf
