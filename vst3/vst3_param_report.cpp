#include "vst3/vst3_plugin.h"

namespace velquorin {

// The controller's parameter object first, then the host: a host that reads the value back
// from inside performEdit, or right after it, sees the edit.
iplug::vst3::tresult Vst3EditorPlugin::tellHostParamValue(iplug::vst3::ParamID id,
                                                          iplug::vst3::ParamValue normalized) {
    setControllerParamValue(id, normalized);
    return iplug::IPlugVST3::tellHostParamValue(id, normalized);
}

}  // namespace velquorin
