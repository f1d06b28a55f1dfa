// Sets TZ (and optionally TZDIR) for the life of a scope, for both this process's C library and the Windows
// layer, and puts back what was there before.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace oru_test {

class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnvironmentVariable() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    void Set(const char* value) {
        if (value) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
        tzset();
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedZone : public ScopedEnvironmentVariable {
public:
    explicit ScopedZone(const char* tz) : ScopedEnvironmentVariable("TZ", tz) {}
};

} // namespace oru_test
