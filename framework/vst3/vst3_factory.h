#pragma once
// The module's factory as a VST3 host sees it: the factory record, one class record, and
// instance creation for that class id, one object at a time under creationLock.

#include <memory>

#include "framework/vst3/iplug_vst3.h"
#include "framework/vst3/vst3_types.h"

namespace iplug::vst3 {

class PluginFactory {
public:
    using Creator = std::unique_ptr<IPlugVST3> (*)();

    PluginFactory(FactoryInfo factoryInfo, ClassInfo classInfo, Creator creator);

    tresult getFactoryInfo(FactoryInfo& out) const;
    int32_t countClasses() const { return 1; }
    tresult getClassInfo(int32_t index, ClassInfo& out) const;
    // nullptr unless cid is the class's id.
    std::unique_ptr<IPlugVST3> createInstance(const Tuid& cid) const;

private:
    FactoryInfo factoryInfo_;
    ClassInfo classInfo_;
    Creator creator_;
};

}  // namespace iplug::vst3
