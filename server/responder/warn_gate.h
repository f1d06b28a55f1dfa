// Whether a block may be a warn page, and whether a request brings a pass past it: the responder asks, the passes
// of warn pages (server/passes/) answer. The responder knows no key and no pass.
#pragma once

#include "pages/verdict_options.h"
#include "server/request_answer.h"

#include <string_view>

namespace blockpage::server {

class WarnGate {
public:
    enum class Decision {
        kBlock,   // the page as always
        kWarn,    // the page with Continue
        kThrough, // a good pass: the request goes on unchanged (ICAP)
    };
    virtual ~WarnGate() = default;
    // For a request whose route blocks feature's verdict; warn says the request asked for a warn page
    // (action=warn), which is honoured only where the operator allows it. Called on many threads at once.
    virtual Decision Decide(const RequestView& request, std::string_view feature, const pages::Verdict& verdict,
                            bool warn) const = 0;
};

} // namespace blockpage::server
