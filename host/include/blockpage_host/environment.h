// The host environment: expands %Name% variables from a table the host sets.
//
// Names compare without regard to ASCII case, as Windows environment names do. "%%" is one "%". A name
// the table lacks is left as written, percent signs included, and scanning goes on behind it; a "%"
// without a closing one is an ordinary character.
#pragma once

#include <blockpage_host/fault_point.h>
#include <blockpage_host/object.h>

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace blockpage::host {

class Environment final : public Object<IEnvironment> {
public:
    // Starts with the host's defaults: ProductType = "Home". Without instrumentation Expand passes no fault point.
    explicit Environment(bool instrumented = true);

    // Null text or result 0x80000046; the expansion is assigned to *result through its own assignment.
    oru::ResultCode ORU_CALL Expand(const char16_t* text, oru::string16_t* result) override;

    void Set(std::u16string_view name, std::u16string_view value);
    // UTF-8 forms, for tools and tests.
    void Set(std::string_view name, std::string_view value);
    void Unset(std::u16string_view name);
    std::optional<std::u16string> Get(std::u16string_view name) const;

    // The expansion as a plain string (what Expand assigns); throws std::bad_alloc.
    std::u16string ExpandText(std::u16string_view text) const;

    FaultPoint& ExpandFault() noexcept { return expandFault_; }

private:
    struct NameLess {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
    };

    ~Environment() override = default;

    const bool instrumented_;
    mutable std::shared_mutex mutex_;
    std::map<std::u16string, std::u16string, NameLess> variables_;
    FaultPoint expandFault_{oru::rc::kUnspecified};
};

} // namespace blockpage::host
