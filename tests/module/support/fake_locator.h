// A host service locator for tests: hands out what it was given, refuses identifiers on demand, counts asks.
#pragma once

#include "counted.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace module_test {

class FakeLocator final : public Counted<IServiceLocator> {
public:
    ~FakeLocator() override { EXPECT_EQ(References(), 0) << "references left on the locator"; }

    template <class T> void Provide(oru::iid_t iid, T* object) { services_[iid] = {object, object}; }
    template <class T> void Provide(T* object) { Provide(T::kIid, object); }
    // Answers iid with code and a null pointer from now on.
    void Refuse(oru::iid_t iid, oru::ResultCode code) { refused_[iid] = code; }

    oru::ResultCode ORU_CALL GetInterface(oru::iid_t iid, std::uint32_t, void** object) override {
        ++asks_[iid];
        if (!object) return oru::rc::kInvalidArgument;
        *object = nullptr;
        if (const auto refused = refused_.find(iid); refused != refused_.end()) return refused->second;
        const auto found = services_.find(iid);
        if (found == services_.end()) return oru::rc::kNoInterface;
        found->second.object->AddRef();
        *object = found->second.pointer;
        return oru::rc::kOk;
    }

    int Asks(oru::iid_t iid) const {
        const auto found = asks_.find(iid);
        return found == asks_.end() ? 0 : found->second;
    }

private:
    struct Service {
        void* pointer; // the interface pointer handed out
        IObject* object;
    };
    std::map<oru::iid_t, Service> services_;
    std::map<oru::iid_t, oru::ResultCode> refused_;
    std::map<oru::iid_t, int> asks_;
};

} // namespace module_test
