/*
 * Maps interface ids to services and hands them out through GetInterface, with one mutex over the
 * service, failure and count maps. An instrumented locator also counts lookups and can refuse
 * them, by interface or through lookupFault_. Services are released and queried outside the lock,
 * because their code may come back to the locator.
 */
#include <blockpage_host/service_locator.h>

namespace blockpage::host {

void ServiceLocator::Register(oru::iid_t iid, oru::objptr_t<IObject> service) {
    // Declared before the locked block so that it is destroyed after the lock is gone.
    oru::objptr_t<IObject> old;
    {
        std::lock_guard lock(mutex_);
        if (service) {
            auto& slot = services_[iid];
            old = std::move(slot);
            // A null service takes the other branch and removes the entry, so the map holds no
            // null services.
            slot = std::move(service);
        } else if (auto it = services_.find(iid); it != services_.end()) {
            old = std::move(it->second);
            services_.erase(it);
        }
    }
    // The replaced service is released outside the lock: its destruction may call back into the locator.
}

void ServiceLocator::Unregister(oru::iid_t iid) {
    Register(iid, nullptr);
}

void ServiceLocator::Clear() {
    std::map<oru::iid_t, oru::objptr_t<IObject>> old;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the map under the lock, while the services are released when old goes
        // out of scope after it.
        old.swap(services_);
    }
}

// The object pointer is nulled first, so a refused lookup leaves null behind. A lookup is counted
// even when it is then refused or finds nothing.
oru::ResultCode ORU_CALL ServiceLocator::GetInterface(oru::iid_t iid, std::uint32_t /*reserved*/, void** object) {
    if (!object) return oru::rc::kInvalidArgument;
    *object = nullptr;
    oru::objptr_t<IObject> service;
    oru::ResultCode refusal = oru::rc::kOk;
    try {
        std::lock_guard lock(mutex_);
        if (instrumented_) {
            ++lookups_[iid];
            if (auto it = failing_.find(iid); it != failing_.end()) refusal = it->second;
        }
        if (auto found = services_.find(iid); refusal == oru::rc::kOk && found != services_.end()) {
            // This reference keeps the service alive for the query below, even if another thread
            // unregisters it in between.
            service = found->second;
        }
    } catch (...) {
        return oru::rc::kOutOfMemory; // the counter map could not grow
    }
    // The general fault comes before a refusal set for this interface, so its code wins when both
    // apply.
    if (instrumented_ && lookupFault_.Pass()) return lookupFault_.Code();
    if (refusal != oru::rc::kOk) return refusal;
    if (service) return service->QueryInterface(iid, object);
    // Reached only when no service is registered under this id; a registered one takes precedence
    // over the locator itself.
    if (iid == IServiceLocator::kIid) return QueryInterface(iid, object);
    return oru::rc::kNotFound;
}

// Takes effect only in an instrumented locator, until Restore is called for the same id.
void ServiceLocator::FailInterface(oru::iid_t iid, oru::ResultCode code) {
    std::lock_guard lock(mutex_);
    failing_[iid] = code;
}

void ServiceLocator::Restore(oru::iid_t iid) {
    std::lock_guard lock(mutex_);
    failing_.erase(iid);
}

std::uint64_t ServiceLocator::Lookups(oru::iid_t iid) const {
    std::lock_guard lock(mutex_);
    const auto it = lookups_.find(iid);
    return it == lookups_.end() ? 0 : it->second;
}

std::uint64_t ServiceLocator::TotalLookups() const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [iid, count] : lookups_)
        total += count;
    return total;
}

void ServiceLocator::ResetCounts() {
    std::lock_guard lock(mutex_);
    lookups_.clear();
}

} // namespace blockpage::host
