// The cookies of a request as the responder reads them: name=value pairs split out of the Cookie fields, views into
// the request's own bytes, a bounded count of them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace blockpage::server {

struct Cookie {
    std::string_view name;
    std::string_view value; // as sent: quotes, if any, are kept
};

class RequestCookies {
public:
    // Cookies past this many are not kept (overflowed() says so): a request's field bytes bound them already, this
    // bounds the room a request takes.
    static constexpr std::size_t kLimit = 32;

    // Adds the pairs of one Cookie field ("a=1; b=2"), in order. A pair without '=' or with an empty name is left
    // out, as browsers do; blanks around names and values are not part of them.
    void Add(std::string_view field) noexcept {
        while (!field.empty()) {
            const std::size_t semicolon = field.find(';');
            const std::string_view pair = field.substr(0, semicolon);
            field = semicolon == std::string_view::npos ? std::string_view() : field.substr(semicolon + 1);
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string_view name = Trim(pair.substr(0, equals));
            if (name.empty()) continue;
            if (count_ == kLimit) {
                overflowed_ = true;
                return;
            }
            cookies_[count_++] = {name, Trim(pair.substr(equals + 1))};
        }
    }

    // The value of the first cookie of that name (the most specific one, in the order browsers send them); empty
    // when there is none, found says whether there was.
    std::string_view Find(std::string_view name, bool* found = nullptr) const noexcept {
        for (std::size_t i = 0; i < count_; ++i) {
            if (cookies_[i].name == name) {
                if (found) *found = true;
                return cookies_[i].value;
            }
        }
        if (found) *found = false;
        return {};
    }

    std::size_t size() const noexcept { return count_; }
    const Cookie& operator[](std::size_t at) const noexcept { return cookies_[at]; }
    bool overflowed() const noexcept { return overflowed_; }

private:
    static std::string_view Trim(std::string_view text) noexcept {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    }

    std::array<Cookie, kLimit> cookies_{};
    std::size_t count_ = 0;
    bool overflowed_ = false;
};

} // namespace blockpage::server
