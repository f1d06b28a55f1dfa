// A localizer of the host: texts of one translation file, variables resolved at each Localize.
#pragma once

#include <blockpage_host/localization_manager.h>
#include <blockpage_host/object.h>
#include <blockpage_host/translation.h>

#include <memory>

namespace blockpage::host {

class Localizer final : public Object<ILocalizer> {
public:
    Localizer(oru::objptr_t<LocalizationManager> manager, std::shared_ptr<const Translation> translation,
              oru::objptr_t<IVariableResolver> resolver);

    // The text of key into text, through text's own assignment (its allocator stays); an unknown key
    // gives 0x8000004C and leaves text as it was.
    oru::ResultCode ORU_CALL Localize(const oru::string16_t* key, oru::string16_t* text) override;

private:
    ~Localizer() override = default;

    const oru::objptr_t<LocalizationManager> manager_;
    const std::shared_ptr<const Translation> translation_;
    const oru::objptr_t<IVariableResolver> resolver_;
};

} // namespace blockpage::host
