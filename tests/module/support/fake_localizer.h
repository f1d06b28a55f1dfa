// A host localizer for tests: knows the texts it was given, fails every other key with 0x8000004C.
#pragma once

#include "counted.h"

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace module_test {

class FakeLocalizer final : public Counted<ILocalizer> {
public:
    static constexpr oru::ResultCode kMissing = static_cast<oru::ResultCode>(0x8000004Cu);

    ~FakeLocalizer() override { EXPECT_EQ(References(), 0) << "references left on the localizer"; }

    void Add(std::u16string key, std::u16string text) { texts_[std::move(key)] = std::move(text); }

    oru::ResultCode ORU_CALL Localize(const oru::string16_t* key, oru::string16_t* text) override {
        const std::u16string name(key->data(), key->size());
        keys_.push_back(name);
        const auto found = texts_.find(name);
        if (found == texts_.end()) return kMissing;
        text->assign(found->second.data(), found->second.size());
        return oru::rc::kOk;
    }

    // Every key asked for, in order, exactly as the module passed it.
    const std::vector<std::u16string>& Keys() const { return keys_; }

private:
    std::map<std::u16string, std::u16string> texts_;
    std::vector<std::u16string> keys_;
};

} // namespace module_test
