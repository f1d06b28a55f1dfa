// Reference counting for the test doubles: an atomic count that tests read back. The doubles live on the test's
// stack, so the last Release does not delete; a test checks that the count is back where it started.
#pragma once

#include <oru/interfaces.h>

#include <atomic>
#include <cstdint>

namespace module_test {

template <class Interface> class Counted : public Interface {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    std::int32_t ORU_CALL AddRef() override { return ++references_; }
    std::int32_t ORU_CALL Release() override { return --references_; }
    oru::ResultCode ORU_CALL QueryInterface(oru::iid_t iid, void** object) override {
        if (!object) return oru::rc::kInvalidArgument;
        if (iid == 0 || iid == Interface::kIid) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return oru::rc::kOk;
        }
        *object = nullptr;
        return oru::rc::kNoInterface;
    }

    std::int32_t References() const noexcept { return references_; }

protected:
    virtual ~Counted() = default;

private:
    std::atomic<std::int32_t> references_{0};
};

} // namespace module_test
