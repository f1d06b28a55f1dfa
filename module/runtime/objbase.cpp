/*
 * Keeps the module's one object count and fills an object's allocator and tracer from its locator,
 * throwing RuntimeError when the locator is null or either interface cannot be had.
 */
#include "runtime/objbase.h"

namespace oru {

LONG volatile& ModuleObjectCount() noexcept {
    static LONG volatile count = 0;
    return count;
}

ObjectBase::ObjectBase(IServiceLocator* locator) : locator_(locator) {
    // The null test comes first because the locator is called right after it.
    if (!locator_ || Failed(locator_->GetInterface(IAllocator::kIid, 0, allocator_.PutVoid())) || !allocator_) {
        throw RuntimeError(u"GetAllocator error: can't get interface", site::kObjectBaseAllocator);
    }
    if (Failed(locator_->GetInterface(ITracer::kIid, 0, tracer_.PutVoid())) || !tracer_) {
        throw RuntimeError(u"GetTracer error: can't get interface", site::kObjectBaseTracer);
    }
}

} // namespace oru
