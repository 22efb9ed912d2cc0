/*
 * Until init has run, and again after deinit, the descriptor query, the factory query and plug-in
 * creation all answer nullptr. The descriptor is a set of raw pointers into strings and a feature
 * list that the entry itself holds, so it is good only while those stay unchanged. Created
 * plug-ins point at that same descriptor, so the entry must outlive them.
 */
#include "framework/clap/clap_entry.h"

#include <cstring>
#include <mutex>

#include "framework/core/creation_lock.h"

namespace iplug::clap {

const PluginDescriptor* PluginFactory::getPluginDescriptor(uint32_t index) const {
    return entry_.initialized_ && index == 0 ? &entry_.descriptor_ : nullptr;
}

Plugin* PluginFactory::createPlugin(Host* host, const char* pluginId) const {
    if (!entry_.initialized_ || pluginId == nullptr || entry_.creator_ == nullptr ||
        std::strcmp(pluginId, entry_.descriptor_.id) != 0)
        return nullptr;
    std::unique_ptr<IPlugCLAP> plug;
    {
        // Only the creator call runs under the lock; it is released before the result is tested
        // and the descriptor attached.
        std::lock_guard<std::mutex> lock(creationLock());
        plug = entry_.creator_(host);
    }
    if (!plug) return nullptr;
    // Ownership leaves the unique_ptr here; Plugin::destroy later deletes the object.
    Plugin& plugin = plug.release()->clapPlugin();
    plugin.desc = &entry_.descriptor_;
    return &plugin;
}

PluginEntry::PluginEntry(DescriptionSource description, Creator creator)
    : descriptionSource_(description), creator_(creator), factory_(*this) {}

bool PluginEntry::init(const char* pluginPath) {
    pluginPath_ = pluginPath != nullptr ? pluginPath : "";
    description_ = descriptionSource_ != nullptr ? descriptionSource_() : ModuleDescription{};
    featurePointers_.clear();
    // These pointers borrow from description_.features, so they are taken after description_ is
    // assigned. With no features, the list is the closing nullptr alone.
    for (const std::string& f : description_.features) featurePointers_.push_back(f.c_str());
    featurePointers_.push_back(nullptr);
    descriptor_ = PluginDescriptor{};
    descriptor_.clapVersion = kClapVersion;
    descriptor_.id = description_.id.c_str();
    descriptor_.name = description_.name.c_str();
    descriptor_.vendor = description_.vendor.c_str();
    descriptor_.url = description_.url.c_str();
    descriptor_.manualUrl = description_.manualUrl.c_str();
    descriptor_.supportUrl = description_.supportUrl.c_str();
    descriptor_.version = description_.version.c_str();
    descriptor_.description = description_.description.c_str();
    descriptor_.features = featurePointers_.data();
    initialized_ = true;
    return true;
}

void PluginEntry::deinit() {
    initialized_ = false;
    pluginPath_.clear();
    // The pointers go before the strings they refer to.
    descriptor_ = PluginDescriptor{};
    featurePointers_.clear();
    description_ = ModuleDescription{};
}

const void* PluginEntry::getFactory(const char* factoryId) const {
    if (!initialized_ || factoryId == nullptr || std::strcmp(factoryId, kPluginFactoryId) != 0) return nullptr;
    return &factory_;
}

}  // namespace iplug::clap
