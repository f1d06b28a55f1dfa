/*
 * Keeps a table of named UTF-16 variables and replaces %name% references in texts with their
 * values. Names are matched without regard to ASCII case through the map's own ordering, so every
 * lookup, change and expansion follows the same rule. Writers take the mutex exclusively while Get
 * and ExpandText share it. Expand is the entry for service callers and wraps ExpandText with
 * argument checks, an optional injected fault and a guard.
 */
#include <blockpage_host/environment.h>

#include "boundary_guard.h"

#include <blockpage_host/text.h>

#include <oru/basic_string.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace blockpage::host {

namespace {

char16_t LowerAscii(char16_t unit) noexcept {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

} // namespace

bool Environment::NameLess::operator()(std::u16string_view a, std::u16string_view b) const noexcept {
    // Both sides are folded before comparing, so "Path" and "PATH" are equivalent keys. Lookups
    // rely on the same order, so a change here also changes which names collide.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return LowerAscii(x) < LowerAscii(y); });
}

Environment::Environment(bool instrumented) : instrumented_(instrumented) {
    Set(u"ProductType", u"Home");
}

void Environment::Set(std::u16string_view name, std::u16string_view value) {
    std::unique_lock lock(mutex_);
    const auto it = variables_.find(name);
    if (it != variables_.end()) {
        // Only the value changes; the key keeps the spelling it was first set with.
        it->second = value;
    } else {
        variables_.emplace(std::u16string(name), std::u16string(value));
    }
}

void Environment::Set(std::string_view name, std::string_view value) {
    // Converted before the other overload takes the lock, and both strings are checked first, so
    // invalid UTF-8 throws with the table unchanged.
    const auto name16 = Utf8ToUtf16(name);
    const auto value16 = Utf8ToUtf16(value);
    if (!name16 || !value16) throw std::invalid_argument("environment variable is not valid UTF-8");
    Set(std::u16string_view(*name16), std::u16string_view(*value16));
}

void Environment::Unset(std::u16string_view name) {
    std::unique_lock lock(mutex_);
    const auto it = variables_.find(name);
    if (it != variables_.end()) variables_.erase(it);
}

std::optional<std::u16string> Environment::Get(std::u16string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    // The return value is copied while the lock is still held, so a later Set cannot change it.
    return it->second;
}

std::u16string Environment::ExpandText(std::u16string_view text) const {
    std::u16string out;
    out.reserve(text.size());
    // Held for the whole scan, so all references in one text are resolved from the same state of
    // the table.
    std::shared_lock lock(mutex_);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find(u'%', i);
        if (open == std::u16string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        const std::size_t close = text.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            // A percent sign without a partner is plain text: "50% off" comes out unchanged.
            out.append(text.substr(open));
            break;
        }
        // An empty name is the escape for one percent sign: "100%%" gives "100%".
        if (close == open + 1) {
            out.push_back(u'%');
        } else {
            const std::u16string_view name = text.substr(open + 1, close - open - 1);
            const auto it = variables_.find(name);
            if (it != variables_.end()) {
                out.append(it->second);
            } else {
                // An unknown name stays with both of its percent signs, so "%NOPE%" remains
                // visible in the result.
                out.append(text.substr(open, close - open + 1));
            }
        }
        // Scanning resumes in the source text after the closing sign, so percent signs inside an
        // inserted value are not expanded again.
        i = close + 1;
    }
    return out;
}

oru::ResultCode ORU_CALL Environment::Expand(const char16_t* text, oru::string16_t* result) {
    if (!text || !result) return oru::rc::kInvalidArgument;
    // Checked after the arguments, so a call with a null pointer does not use up a pass of the
    // fault point.
    if (instrumented_ && expandFault_.Pass()) return expandFault_.Code();
    return Guard(ServiceCallFailure{}, [&] {
        // The expansion is finished before result is touched, so an exception thrown while
        // building it leaves the caller's text as it was.
        const std::u16string expanded = ExpandText(text);
        result->assign(expanded.data(), expanded.size());
        return oru::rc::kOk;
    });
}

} // namespace blockpage::host
