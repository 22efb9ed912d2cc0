#pragma once
// A Host for instance tests: records every call the Instance makes to it and serves
// parameter values from its own store, which starts at every parameter's default.

#include <string>
#include <vector>

#include "instance/instance.h"

namespace velquorin::test {

class FakeHost : public Instance::Host {
public:
    struct ParamSet {
        int index = 0;
        double plainValue = 0.0;
    };
    struct Gesture {
        bool begin = false;
        int index = 0;
    };
    struct Resize {
        int width = 0;
        int height = 0;
    };

    FakeHost();

    void evaluateScript(const std::string& script) override;
    double paramValue(int index) override;
    double paramNormalized(int index) override;
    void setParamFromUi(int index, double plainValue) override;
    void beginParamGesture(int index) override;
    void endParamGesture(int index) override;
    void setAllParams(const std::vector<double>& plainValues) override;
    void sendMidiFromUi(const MidiEvent& event) override;
    void resizeEditor(int width, int height) override;
    bool isStandalone() override;
    double sampleRate() override;
    std::string resourcesFolder() override;
    std::string userDataFolder() override;

    // What the Instance did, in call order.
    std::vector<std::string> scripts;
    std::vector<ParamSet> paramSets;
    std::vector<Gesture> gestures;
    std::vector<std::vector<double>> allParamSets;
    std::vector<MidiEvent> midiSent;
    std::vector<Resize> resizes;

    // What the Host answers; tests may change any of it.
    std::vector<double> plainValues;  // one per parameter, constrained like the framework's
    bool standalone = false;
    double rate = 48000.0;
    std::string resources;
    std::string userData;
};

}  // namespace velquorin::test
