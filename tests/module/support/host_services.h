// The three services every counted module object takes from its locator, ready for a test.
#pragma once

#include "fake_allocator.h"
#include "fake_locator.h"
#include "fake_tracer.h"

namespace module_test {

struct HostServices {
    HostServices() {
        locator.Provide<IAllocator>(&allocator);
        locator.Provide<oru::ITracer>(&tracer);
    }
    // Declared first, destroyed last: the locator's references go before the services are checked.
    FakeAllocator allocator;
    FakeTracer tracer;
    FakeLocator locator;
};

} // namespace module_test
