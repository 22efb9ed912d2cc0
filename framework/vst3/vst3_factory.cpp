/*
 * Describes and creates the single plug-in class a module offers. Only index 0 and the matching
 * class id are accepted.
 */
#include "framework/vst3/vst3_factory.h"

#include <mutex>
#include <utility>

#include "framework/core/creation_lock.h"

namespace iplug::vst3 {

PluginFactory::PluginFactory(FactoryInfo factoryInfo, ClassInfo classInfo, Creator creator)
    : factoryInfo_(std::move(factoryInfo)), classInfo_(std::move(classInfo)), creator_(creator) {}

tresult PluginFactory::getFactoryInfo(FactoryInfo& out) const {
    out = factoryInfo_;
    return kResultOk;
}

tresult PluginFactory::getClassInfo(int32_t index, ClassInfo& out) const {
    if (index != 0) return kInvalidArgument;
    out = classInfo_;
    return kResultOk;
}

std::unique_ptr<IPlugVST3> PluginFactory::createInstance(const Tuid& cid) const {
    if (cid != classInfo_.cid || creator_ == nullptr) return nullptr;
    // Taken after the cheap checks and held while the creator runs, so constructions made through
    // this lock happen one at a time.
    std::lock_guard<std::mutex> lock(creationLock());
    return creator_();
}

}  // namespace iplug::vst3
