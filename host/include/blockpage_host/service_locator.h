// The host's service locator: hands out registered services by interface identifier.
#pragma once

#include <blockpage_host/fault_point.h>
#include <blockpage_host/object.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace blockpage::host {

class ServiceLocator final : public Object<IServiceLocator> {
public:
    // Without instrumentation lookups are neither counted nor failed on demand (FailInterface is ignored).
    explicit ServiceLocator(bool instrumented = true) noexcept : instrumented_(instrumented) {}

    // Registers (or replaces) the service answering iid; a null object removes it.
    void Register(oru::iid_t iid, oru::objptr_t<IObject> service);
    void Unregister(oru::iid_t iid);
    // Drops every registered service (breaks reference cycles at shutdown).
    void Clear();

    // QueryInterface(iid) of the service registered for iid. With nothing registered the locator answers
    // for its own identifier itself; otherwise 0x8000004C and null.
    oru::ResultCode ORU_CALL GetInterface(oru::iid_t iid, std::uint32_t reserved, void** object) override;

    // Every lookup of iid fails with code until Restore(iid).
    void FailInterface(oru::iid_t iid, oru::ResultCode code = oru::rc::kNotFound);
    void Restore(oru::iid_t iid);
    // The fault point over all lookups (every GetInterface call with an out pointer passes it).
    FaultPoint& LookupFault() noexcept { return lookupFault_; }

    // Lookups of iid so far, failed ones included.
    std::uint64_t Lookups(oru::iid_t iid) const;
    std::uint64_t TotalLookups() const;
    void ResetCounts();

private:
    ~ServiceLocator() override = default;

    const bool instrumented_;
    mutable std::mutex mutex_;
    std::map<oru::iid_t, oru::objptr_t<IObject>> services_;
    std::map<oru::iid_t, oru::ResultCode> failing_;
    std::map<oru::iid_t, std::uint64_t> lookups_;
    FaultPoint lookupFault_{oru::rc::kNotFound};
};

} // namespace blockpage::host
