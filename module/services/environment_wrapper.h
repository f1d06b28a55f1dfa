// cf::EnvironmentWrapper: the host's IEnvironment with exceptions instead of result codes.
#pragma once

#include <oru/basic_string.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

namespace cf {

class EnvironmentWrapper {
public:
    explicit EnvironmentWrapper(const oru::objptr_t<IEnvironment>& environment);
    // Raises SystemException "failed to expand environment variable: <text>" with the host's code.
    oru::string16_t Expand(const oru::string16_t& text) const;

private:
    oru::objptr_t<IEnvironment> environment_;
};

} // namespace cf
