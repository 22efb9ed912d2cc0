#pragma once
// The module's entry and plug-in factory as a CLAP host sees them. init keeps the module's
// path and builds the descriptor from the module's description; deinit forgets both. The
// factory reports one plug-in and creates it only for the descriptor's id, one object at a
// time under creationLock.

#include <memory>
#include <string>
#include <vector>

#include "framework/clap/clap_types.h"
#include "framework/clap/iplug_clap.h"

namespace iplug::clap {

struct ModuleDescription {
    std::string id;
    std::string name;
    std::string vendor;
    std::string url;
    std::string manualUrl;
    std::string supportUrl;
    std::string version;
    std::string description;
    std::vector<std::string> features;
};

class PluginEntry;

class PluginFactory {
public:
    uint32_t getPluginCount() const { return 1; }
    const PluginDescriptor* getPluginDescriptor(uint32_t index) const;
    // The host destroys the result with its destroy(); nullptr for another id.
    Plugin* createPlugin(Host* host, const char* pluginId) const;

private:
    friend class PluginEntry;
    explicit PluginFactory(const PluginEntry& entry) : entry_(entry) {}
    const PluginEntry& entry_;
};

class PluginEntry {
public:
    using DescriptionSource = ModuleDescription (*)();
    using Creator = std::unique_ptr<IPlugCLAP> (*)(Host* host);

    PluginEntry(DescriptionSource description, Creator creator);
    PluginEntry(const PluginEntry&) = delete;
    PluginEntry& operator=(const PluginEntry&) = delete;

    Version clapVersion = kClapVersion;
    bool init(const char* pluginPath);
    void deinit();
    // The plug-in factory for kPluginFactoryId once initialised; nullptr otherwise.
    const void* getFactory(const char* factoryId) const;

    bool initialized() const { return initialized_; }
    const std::string& pluginPath() const { return pluginPath_; }

private:
    friend class PluginFactory;

    DescriptionSource descriptionSource_;
    Creator creator_;
    PluginFactory factory_;
    bool initialized_ = false;
    std::string pluginPath_;
    ModuleDescription description_;
    std::vector<const char*> featurePointers_;
    PluginDescriptor descriptor_;
};

}  // namespace iplug::clap
