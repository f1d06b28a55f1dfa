/*
 * Builds one set of services from the options, configures them and registers each in a locator
 * under its interface id. Localization and category views are given the same translations and
 * languages, so both work from one source. With instrumentation on, the fault points of the
 * services are also gathered into one plan, which lets a caller control them together.
 */
#include <blockpage_host/host.h>

namespace blockpage::host {

Host::Host(const HostOptions& options)
    : locator_(MakeObject<ServiceLocator>(options.instrumented)),
      allocator_(MakeObject<CountingAllocator>(options.instrumented)),
      tracer_(MakeObject<Tracer>(options.instrumented)),
      localization_(MakeObject<LocalizationManager>(options.translations, options.languages, options.instrumented)),
      environment_(MakeObject<Environment>(options.instrumented)),
      categories_(MakeObject<CategoryViewFactory>(options.translations, options.languages, options.instrumented)) {
    // Settings are applied before registration, so a service found through the locator is already
    // configured.
    tracer_->SetEcho(options.echoTrace);
    localization_->SetVerbose(options.verbose);
    categories_->SetVerbose(options.verbose);
    localization_->SetFileSizeLimit(options.fileSizeLimit);
    categories_->SetFileSizeLimit(options.fileSizeLimit);

    locator_->Register(IAllocator::kIid, allocator_);
    locator_->Register(oru::ITracer::kIid, tracer_);
    locator_->Register(localization_manager::ILocalizationManager::kIid, localization_);
    locator_->Register(IEnvironment::kIid, environment_);
    locator_->Register(cf::categorization::wcc_view::ICategoryViewFactory::kIid, categories_);

    // Without instrumentation the plan gets no points, and the services stay registered and
    // usable.
    if (!options.instrumented) return;
    // The plan is handed points that live inside the services, so it must not be used after they
    // are gone.
    faults_.Attach(FaultKind::kAlloc, allocator_->AllocFault());
    faults_.Attach(FaultKind::kLookup, locator_->LookupFault());
    faults_.Attach(FaultKind::kTraceRecord, tracer_->RecordFault());
    faults_.Attach(FaultKind::kTraceGrowth, tracer_->GrowthFault());
    faults_.Attach(FaultKind::kCreateLocalizer, localization_->CreateLocalizerFault());
    faults_.Attach(FaultKind::kLocalize, localization_->LocalizeFault());
    faults_.Attach(FaultKind::kExpand, environment_->ExpandFault());
    faults_.Attach(FaultKind::kCreateCategoryView, categories_->CreateViewFault());
    faults_.Attach(FaultKind::kCategory, categories_->CategoryFault());
}

Host::~Host() {
    // The registrations are dropped while all members still exist, before the members themselves
    // are destroyed.
    locator_->Clear();
}

} // namespace blockpage::host
