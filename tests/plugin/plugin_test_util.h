#pragma once
// Helpers shared by the plug-in tests.

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "plugin/velquorin.h"
#include "tests/hosts/clap_test_host.h"
#include "tests/hosts/vst3_test_host.h"

namespace velquorin::test {

inline VelquorinVst3& velquorinOf(iplug::test::Vst3TestHost& host) {
    return static_cast<VelquorinVst3&>(host.plug());
}
inline VelquorinClap& velquorinOf(iplug::test::ClapTestHost& host) {
    return static_cast<VelquorinClap&>(host.plugin().pluginData());
}

// Audio the host can take: finite, and no value in the denormal range of 32-bit floats.
inline bool cleanAudio(const std::vector<double>& samples) {
    for (double x : samples)
        if (!std::isfinite(x) || (x != 0.0 && std::fabs(x) < FLT_MIN)) return false;
    return true;
}

// Sets an environment variable for a scope (unset for nullopt) and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace velquorin::test
