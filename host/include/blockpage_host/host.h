// A typical host wired together: allocator, tracer, localization manager, environment and category view
// factory, each registered in one service locator under its identifier, and their fault points in one plan.
// Without instrumentation (HostOptions::instrumented false, for servers and benchmarks) no service writes shared
// state for a composition: no fault point, counter, lock or block table; the fault plan stays empty and the
// tracer keeps no records (echoTrace still writes them out).
#pragma once

#include <blockpage_host/category_view_factory.h>
#include <blockpage_host/counting_allocator.h>
#include <blockpage_host/environment.h>
#include <blockpage_host/fault_plan.h>
#include <blockpage_host/language_table.h>
#include <blockpage_host/localization_manager.h>
#include <blockpage_host/regular_file.h>
#include <blockpage_host/service_locator.h>
#include <blockpage_host/tracer.h>

#include <filesystem>

namespace blockpage::host {

struct HostOptions {
    // Root of the translation folders (one per language, holding <name>.json and categories.json).
    std::filesystem::path translations;
    LanguageTable languages = LanguageTable::Default();
    // Service errors (a missing or broken translation file) to standard error.
    bool verbose = false;
    // Every committed trace record to standard error as well.
    bool echoTrace = false;
    // Translation and category files larger than this are refused, their size named.
    std::uintmax_t fileSizeLimit = kDefaultFileSizeLimit;
    // Fault points and call counters for tests; false gives services with no shared write per call.
    bool instrumented = true;
};

class Host {
public:
    explicit Host(const HostOptions& options = {});
    // Unregisters the services; objects the module still holds live on until it releases them.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    ServiceLocator& GetLocator() const noexcept { return *locator_; }
    CountingAllocator& GetAllocator() const noexcept { return *allocator_; }
    Tracer& GetTracer() const noexcept { return *tracer_; }
    LocalizationManager& GetLocalizationManager() const noexcept { return *localization_; }
    Environment& GetEnvironment() const noexcept { return *environment_; }
    CategoryViewFactory& GetCategoryViewFactory() const noexcept { return *categories_; }
    FaultPlan& GetFaults() noexcept { return faults_; }

    // The locator as the module receives it.
    IServiceLocator* Locator() const noexcept { return locator_.get(); }

private:
    oru::objptr_t<ServiceLocator> locator_;
    oru::objptr_t<CountingAllocator> allocator_;
    oru::objptr_t<Tracer> tracer_;
    oru::objptr_t<LocalizationManager> localization_;
    oru::objptr_t<Environment> environment_;
    oru::objptr_t<CategoryViewFactory> categories_;
    FaultPlan faults_;
};

} // namespace blockpage::host
