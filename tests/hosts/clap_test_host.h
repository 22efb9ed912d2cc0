#pragma once
// A small CLAP host for tests: initialises the module's entry, finds the plug-in factory,
// creates the plug-in, activates it, renders blocks with events and a transport, and saves
// and loads state through the state extension. It records the plug-in's requests.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/clap/clap_entry.h"
#include "framework/clap/clap_types.h"

namespace iplug::test {

class ClapTestHost : public clap::Host {
public:
    struct Block {
        std::vector<double> left;
        std::vector<double> right;
        std::vector<clap::Event> events;  // what the plug-in sent out
    };

    explicit ClapTestHost(clap::PluginEntry& entry) : entry_(entry) {}
    ~ClapTestHost() override;

    // entry.init, the factory, createPlugin for the first descriptor's id, then init.
    bool create(const char* modulePath = "/test/Module.clap");
    clap::Plugin& plugin() { return *plugin_; }
    const clap::PluginFactory* factory() const { return factory_; }
    template <class Extension>
    Extension* extension(const char* id) {
        return static_cast<Extension*>(plugin_->getExtension(id));
    }

    bool activate(double sampleRate, uint32_t maxFrames);
    // 32-bit buffers unless wide.
    Block process(uint32_t frames, const std::vector<clap::Event>& events = {},
                  const clap::EventTransport* transport = nullptr, bool wide = false);
    // params.flush outside processing; returns what the plug-in handed over.
    std::vector<clap::Event> flush(const std::vector<clap::Event>& events = {});

    std::vector<uint8_t> saveState();
    bool loadState(const std::vector<uint8_t>& bytes);

    int32_t flushRequests = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;

    void requestRestart() override {}
    void requestProcess() override {}
    void requestCallback() override {}
    void paramsRequestFlush() override { ++flushRequests; }
    bool guiRequestResize(uint32_t width, uint32_t height) override {
        resizeRequests.emplace_back(width, height);
        return true;
    }

private:
    clap::PluginEntry& entry_;
    const clap::PluginFactory* factory_ = nullptr;
    clap::Plugin* plugin_ = nullptr;
    bool active_ = false;
};

}  // namespace iplug::test
