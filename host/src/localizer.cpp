/*
 * Answers text lookups from one loaded translation, filling in variables through the resolver
 * given at creation. It holds references to its manager, translation and resolver, so all three
 * outlive it. The manager and the translation must not be null, since calls use them unchecked,
 * while a null resolver just leaves variables in their braces.
 */
#include "localizer.h"

#include "boundary_guard.h"

#include <oru/basic_string.h>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace blockpage::host {

Localizer::Localizer(oru::objptr_t<LocalizationManager> manager, std::shared_ptr<const Translation> translation,
                     oru::objptr_t<IVariableResolver> resolver)
    : manager_(std::move(manager)), translation_(std::move(translation)), resolver_(std::move(resolver)) {}

oru::ResultCode ORU_CALL Localizer::Localize(const oru::string16_t* key, oru::string16_t* text) {
    if (!key || !text) return oru::rc::kInvalidArgument;
    if (manager_->Instrumented()) {
        // The fault point belongs to the manager, so its numbering runs across all localizers of
        // that manager.
        FaultPoint& fault = manager_->LocalizeFault();
        if (fault.Pass()) return fault.Code();
    }
    return Guard(ServiceCallFailure{}, [&] {
        const LocalizedText* found = translation_->Find(std::u16string_view(key->data(), key->size()));
        if (!found) return oru::rc::kNotFound;
        if (!found->HasVariables()) {
            // A text without variables is copied as stored, without calling the resolver.
            text->assign(found->Raw().data(), found->Raw().size());
        } else {
            // Built beside the text with its allocator and swapped in whole, so that a failure leaves it.
            oru::string16_t expanded(text->allocator());
            found->Expand(resolver_.get(), expanded);
            text->swap(expanded);
        }
        return oru::rc::kOk;
    });
}

} // namespace blockpage::host
