// Edits made in the editor, as a VST3 host sees them: the edit controller's own parameter
// objects carry the new value by the time the host hears of the edit, so a host that reads
// the value back, even from inside performEdit, gets the new one.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/params/param_index.h"
#include "plugin/modules.h"
#include "plugin/velquorin.h"
#include "tests/hosts/vst3_test_host.h"

namespace velquorin {
namespace {

namespace vst3 = iplug::vst3;
using iplug::test::Vst3TestHost;

// A host that reads every edited parameter back at once, from inside performEdit.
class ReadBackHost : public Vst3TestHost {
public:
    using Vst3TestHost::Vst3TestHost;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue normalized) override {
        readBack.push_back(plug().getParamNormalized(id));
        return Vst3TestHost::performEdit(id, normalized);
    }
    std::vector<vst3::ParamValue> readBack;
};

Instance::Host& instanceHostOf(Vst3TestHost& host) { return *static_cast<VelquorinVst3&>(host.plug()).instance.host; }

TEST(Vst3ParamReport, AnEditFromTheEditorReadsBackAtOnce) {
    struct Case {
        int32_t index;
        double normalized;
    } cases[] = {
        {param::filter1Cutoff, 0.3}, {param::filter1Cutoff, 0.0}, {param::filter1Cutoff, 1.0},
        {param::tune, 0.75},         {param::oscCount, 1.0},
    };
    ReadBackHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    Instance::Host& editor = instanceHostOf(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const iplug::IParam& p = *host.plug().getParam(c.index);
        host.clearEdits();
        host.readBack.clear();
        const double before = host.plug().getParamNormalized(static_cast<vst3::ParamID>(c.index));

        editor.beginParamGesture(c.index);
        editor.setParamFromUi(c.index, p.fromNormalized(c.normalized));
        editor.endParamGesture(c.index);

        const auto& edits = host.edits();
        ASSERT_EQ(edits.size(), 3u);
        EXPECT_EQ(edits[0].kind, Vst3TestHost::Edit::Kind::Begin);
        EXPECT_EQ(edits[1].kind, Vst3TestHost::Edit::Kind::Perform);
        EXPECT_EQ(edits[2].kind, Vst3TestHost::Edit::Kind::End);
        for (const auto& e : edits) EXPECT_EQ(e.id, static_cast<vst3::ParamID>(c.index));
        ASSERT_EQ(host.readBack.size(), 1u);
        EXPECT_EQ(host.readBack[0], edits[1].value);
        EXPECT_EQ(host.plug().getParamNormalized(static_cast<vst3::ParamID>(c.index)), edits[1].value);
        EXPECT_EQ(edits[1].value, p.getNormalized());
        EXPECT_NEAR(edits[1].value, c.normalized, 1e-6);
        if (c.index == param::filter1Cutoff && c.normalized == 0.3) {
            EXPECT_NE(before, edits[1].value);
        }
    }
}

TEST(Vst3ParamReport, ReportedValuesLandClampedOnTheControllerAndUnchangedAtTheHost) {
    ReadBackHost host(velqVst3ModuleFactory());
    ASSERT_TRUE(host.create());
    iplug::IPlugVST3& plug = host.plug();
    const vst3::ParamID cutoff = param::filter1Cutoff;
    const vst3::ParamID modWheel = iplug::IPlugVST3::kMidiCtrlParamStart + 1;
    const double pluginCutoff = plug.getParam(param::filter1Cutoff)->getNormalized();
    struct Case {
        vst3::ParamID id;
        double reported;
        double readBack;
    } cases[] = {
        {cutoff, 1.5, 1.0},     {cutoff, -0.25, 0.0},
        {cutoff, 0.625, 0.625}, {modWheel, 0.5, 0.5},  // the MIDI-controller parameters have objects too
        {999999, 0.5, 0.0},                            // no object: the host still hears of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        host.clearEdits();
        host.readBack.clear();
        EXPECT_EQ(plug.tellHostParamValue(c.id, c.reported), vst3::kResultOk);
        ASSERT_EQ(host.edits().size(), 1u);
        EXPECT_EQ(host.edits()[0].value, c.reported);
        ASSERT_EQ(host.readBack.size(), 1u);
        EXPECT_EQ(host.readBack[0], c.readBack);
        EXPECT_EQ(plug.getParamNormalized(c.id), c.readBack);
    }
    // Only the controller's object moved; the plug-in's own parameter is the editor's business.
    EXPECT_EQ(plug.getParam(param::filter1Cutoff)->getNormalized(), pluginCutoff);
}

}  // namespace
}  // namespace velquorin
