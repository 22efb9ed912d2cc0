/*
 * Checks how registry records become framework parameters: the name shown, the type, the range and
 * step, the starting value and the choice labels. Small records made by hand pin down the edge
 * cases, and then a real plug-in is built and compared with kParamTable row by row. That last
 * comparison uses makeParamDisplayName and splitChoiceLabels as its yardstick, so it relies on the
 * tests that check those two against written-out results. A failure there alone points at the
 * table or the plug-in's setup rather than at the naming or splitting rules.
 */
#include "plugin/param_declaration.h"

#include <memory>

#include <gtest/gtest.h>

#include "plugin/modules.h"
#include "plugin/velquorin.h"

namespace velquorin {
namespace {

// The defaults describe a plain continuous parameter from 0 to 1 with no curve, so a case spells
// out only what it is about. Section comes before name here, but the record itself stores the name
// first.
ParamSpec record(const char* section, const char* name, ParamKind kind = ParamKind::Continuous, float min = 0.0f,
                 float max = 1.0f, float def = 0.0f, float skew = 1.0f, const char* unit = "",
                 const char* choices = "", float step = 0.0f) {
    return ParamSpec{"test", name, section, kind, min, max, def, skew, unit, choices, step};
}

// The match between section and name ignores case, so "tempo" with "Tempo" gets no prefix. The
// cases also show that the prefix need not be the section's own word: "fenv" is shown as "Filter
// Env", and "mod" adds nothing.
TEST(ParamDisplayName, PutsTheSectionInFrontUnlessTheNameStartsWithIt) {
    struct Case {
        const char* section;
        const char* name;
        const char* shown;
    } cases[] = {
        {"osc", "Sources", "Osc Sources"},
        {"allsources", "Tune", "Allsources Tune"},
        {"tempo", "Tempo", "Tempo"},
        {"chord", "Chord mode", "Chord mode"},
        {"lfo", "LFO 1 shape", "LFO 1 shape"},
        {"mod", "Hold", "Hold"},
        {"mod", "Mod depth", "Mod depth"},
        {"fenv", "Amount", "Filter Env Amount"},
        {"fenv", "Fenv decay", "Fenv decay"},  // compared with the table's word, not "Filter Env"
        {"fenv", "Filter Env x", "Filter Env Filter Env x"},
        {"", "Gain", "Gain"},
        {"filter", "Filt", "Filter Filt"},  // a name shorter than the section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.name);
        EXPECT_EQ(makeParamDisplayName(record(c.section, c.name)), c.shown);
    }
}

TEST(ParamDisplayName, TheTablesOwnExamplesComeOutAsShown) {
    for (const char* shown : {"Osc Sources", "Allsources Tune", "Tempo", "Chord mode", "LFO 1 shape", "Hold"}) {
        SCOPED_TRACE(shown);
        int found = 0;
        // Each match adds one. The check asks for at least one because different parameters may
        // share a shown name.
        for (int32_t i = 0; i < kParamCount; ++i) found += makeParamDisplayName(kParamTable[i]) == shown;
        EXPECT_GE(found, 1);
    }
}

TEST(ParamDeclaration, EachKindBecomesItsFrameworkParameter) {
    // A toggle is on only strictly above 0.5, so 0.5 gives 0 and 0.51 gives 1. A choice default
    // drops its fraction, so 2.9 selects 2. A continuous parameter without a step gets a
    // ten-thousandth of its range: (20000 - 20) / 10000 = 1.998, and it does not count as stepped.
    struct Case {
        const char* what;
        ParamSpec record;
        iplug::IParam::Type type;
        double value, min, max, step;
        bool stepped;
        const char* label;
    } cases[] = {
        {"toggle at 0.5 starts off", record("chord", "Latch", ParamKind::Toggle, 0, 1, 0.5f, 1, "", "Off|On"),
         iplug::IParam::Type::Bool, 0, 0, 1, 1, true, ""},
        {"toggle above 0.5 starts on", record("chord", "Latch", ParamKind::Toggle, 0, 1, 0.51f, 1, "", "Off|On"),
         iplug::IParam::Type::Bool, 1, 0, 1, 1, true, ""},
        {"choice default truncates", record("osc", "Wave", ParamKind::Choice, 0, 3, 2.9f, 1, "", "a|b|c|d"),
         iplug::IParam::Type::Enum, 2, 0, 3, 1, true, ""},
        {"choice without labels", record("osc", "None", ParamKind::Choice, 0, 0, 0, 1, "", ""),
         iplug::IParam::Type::Enum, 0, 0, 0, 1, true, ""},
        {"stepped continuous", record("osc", "Pitch", ParamKind::Continuous, -24, 24, 0, 1, "st", "", 1.0f),
         iplug::IParam::Type::Double, 0, -24, 24, 1, true, "st"},
        {"unstepped continuous", record("filter", "Cutoff", ParamKind::Continuous, 20, 20000, 1000, 3, "Hz", "", 0),
         iplug::IParam::Type::Double, 1000, 20, 20000, double(20000.0f - 20.0f) / 10000.0, false, "Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parameter for each case, so nothing declared by the previous one can linger.
        iplug::IParam p;
        declareParameter(p, c.record);
        EXPECT_EQ(p.type(), c.type);
        EXPECT_EQ(p.value(), c.value);
        EXPECT_EQ(p.getMin(), c.min);
        EXPECT_EQ(p.getMax(), c.max);
        EXPECT_EQ(p.getStep(), c.step);
        EXPECT_EQ(p.stepped(), c.stepped);
        EXPECT_EQ(p.label(), c.label);
        // The section is not passed on as the group.
        EXPECT_EQ(p.group(), "");
        EXPECT_TRUE(p.canAutomate());
    }

    iplug::IParam toggle;
    declareParameter(toggle, record("chord", "Latch", ParamKind::Toggle, 0, 1, 1, 1, "", "Off|On"));
    EXPECT_STREQ(toggle.displayText(0), "off");  // lower case, not the registry's labels
    EXPECT_STREQ(toggle.displayText(1), "on");

    iplug::IParam choice;
    // The empty piece between the two separators counts as a label. If it were dropped, "Sine"
    // would move from index 2 to 1 and no longer match its value.
    declareParameter(choice, record("osc", "Wave", ParamKind::Choice, 0, 2, 0, 1, "", "Saw||Sine"));
    EXPECT_EQ(choice.nDisplayTexts(), 3);
    EXPECT_STREQ(choice.displayText(1), "");
    EXPECT_STREQ(choice.displayText(2), "Sine");

    iplug::IParam cutoff;
    declareParameter(cutoff, record("filter", "Cutoff", ParamKind::Continuous, 20, 20000, 1000, 3, "Hz"));
    // Exact comparison works because 19980.0 / 10000.0 rounds to the same double as the literal
    // 1.998.
    EXPECT_EQ(cutoff.getStep(), 1.998);
    EXPECT_EQ(cutoff.shapeKind(), iplug::IParam::ShapeKind::PowCurve);
    // The record's skew of 3 arrives unchanged as the exponent of the curve.
    EXPECT_EQ(cutoff.shapeExponent(), 3.0);
    EXPECT_EQ(cutoff.unit(), iplug::IParam::Unit::Custom);
}

// Empty text gives no labels at all, not one empty label. Otherwise n separators give n + 1
// pieces, with empty ones kept at both ends.
TEST(ParamDeclaration, ChoiceLabelsArePiecesBetweenSeparators) {
    EXPECT_EQ(splitChoiceLabels(""), std::vector<std::string>{});
    EXPECT_EQ(splitChoiceLabels("One"), std::vector<std::string>{"One"});
    EXPECT_EQ(splitChoiceLabels("a|b|c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(splitChoiceLabels("|x|"), (std::vector<std::string>{"", "x", ""}));
}

TEST(ParamDeclaration, ThePluginDeclaresEveryRegistryParameter) {
    auto plug = std::make_unique<VelquorinApp>();
    // An ASSERT, because the loop below dereferences getParam(i) for each row of the table.
    ASSERT_EQ(plug->nParams(), kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i) {
        const ParamSpec& r = kParamTable[i];
        const iplug::IParam& p = *plug->getParam(i);
        SCOPED_TRACE(r.id);
        ASSERT_EQ(p.name(), makeParamDisplayName(r));
        switch (r.kind) {
            case ParamKind::Toggle:
                ASSERT_EQ(p.type(), iplug::IParam::Type::Bool);
                break;
            case ParamKind::Choice:
                ASSERT_EQ(p.type(), iplug::IParam::Type::Enum);
                ASSERT_EQ(p.nDisplayTexts(), static_cast<int32_t>(splitChoiceLabels(r.choices).size()));
                // The default goes through an integer to repeat the truncation that the
                // declaration applies to choices.
                ASSERT_EQ(p.value(), static_cast<double>(static_cast<int32_t>(r.def)));
                break;
            case ParamKind::Continuous:
                ASSERT_EQ(p.type(), iplug::IParam::Type::Double);
                ASSERT_EQ(p.value(), static_cast<double>(r.def));
                break;
        }
        // The framework's mapping in 64 bits agrees with the registry's in 32 bits.
        for (double x : {0.0, 0.13, 0.5, 0.77, 1.0}) {
            // Both sides map the same plain value back, and neither is compared with x. A mapping
            // that rounds to a step therefore does not upset the check. The tolerance covers the
            // narrowing of plain to float.
            const double plain = p.fromNormalized(x);
            ASSERT_NEAR(p.toNormalized(plain), r.toNormalized(static_cast<float>(plain)), 1e-5);
        }
        // The parameter is untouched since construction, so this is its starting value. It also
        // covers the toggles, whose value the switch above does not compare.
        ASSERT_NEAR(p.getNormalized(), r.toNormalized(r.def), 1e-5);
    }
}

}  // namespace
}  // namespace velquorin
