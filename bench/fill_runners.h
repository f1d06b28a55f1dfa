// One workload filled four ways: the module's engine, the literal in-place Boost sequence, Google ctemplate
// rendering the equivalent template (values as variables, verdict texts with its HTML-escaping modifier), and
// a plain copy of the finished page (the floor). All four give the same page; the constructor checks it.
#pragma once

#include "workloads.h"

#include "engine/token_index.h"

#include <oru/basic_string.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

class FillRunners {
public:
    explicit FillRunners(Workload workload);
    FillRunners(const FillRunners&) = delete;
    FillRunners& operator=(const FillRunners&) = delete;

    void Engine(oru::string8_t& page) const;
    void Boost(oru::string8_t& page) const;
    void Copy(oru::string8_t& page) const;
    // False when the benchmark is built without ctemplate.
    static bool HasCtemplate() noexcept;
    void Ctemplate(std::string& page) const;

    const std::string& Name() const noexcept { return workload_.name; }
    const std::string& Page() const noexcept { return page_; }

private:
    Workload workload_;
    cf::helpers::TokenIndex index_;
    std::string ctemplateKey_;
    std::vector<std::pair<std::string, std::string>> variables_; // ctemplate's variables and their values
    std::string page_;
};

} // namespace bench
