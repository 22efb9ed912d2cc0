/*
 * Stands in for the host of an Instance: commands are appended to lists that tests read, and
 * queries are answered from plain fields that tests can set. Parameter changes do both, since they
 * are recorded and also update the store that later queries read.
 */
#include "tests/support/fake_host.h"

#include <cstddef>

namespace velquorin::test {

namespace {
bool validIndex(int index) { return index >= 0 && index < kParamCount; }
}  // namespace

FakeHost::FakeHost() : plainValues(kParamCount) {
    for (int i = 0; i < kParamCount; ++i) plainValues[static_cast<size_t>(i)] = kParamTable[i].def;
}

void FakeHost::evaluateScript(const std::string& script) { scripts.push_back(script); }

double FakeHost::paramValue(int index) { return validIndex(index) ? plainValues[static_cast<size_t>(index)] : 0.0; }

double FakeHost::paramNormalized(int index) {
    // An unknown index reads as zero, so it never reaches the parameter table.
    if (!validIndex(index)) return 0.0;
    return kParamTable[index].toNormalized(static_cast<float>(plainValues[static_cast<size_t>(index)]));
}

void FakeHost::setParamFromUi(int index, double plainValue) {
    // Recorded before any check, so tests see the raw value and even an invalid index, while the
    // store keeps only the constrained value.
    paramSets.push_back(ParamSet{index, plainValue});
    if (validIndex(index))
        plainValues[static_cast<size_t>(index)] = kParamTable[index].constrain(static_cast<float>(plainValue));
}

void FakeHost::beginParamGesture(int index) { gestures.push_back(Gesture{true, index}); }

void FakeHost::endParamGesture(int index) { gestures.push_back(Gesture{false, index}); }

void FakeHost::setAllParams(const std::vector<double>& values) {
    allParamSets.push_back(values);
    // A short list leaves the remaining parameters unchanged, and surplus values are ignored.
    for (int i = 0; i < kParamCount && static_cast<size_t>(i) < values.size(); ++i)
        plainValues[static_cast<size_t>(i)] =
            kParamTable[i].constrain(static_cast<float>(values[static_cast<size_t>(i)]));
}

void FakeHost::sendMidiFromUi(const MidiEvent& event) { midiSent.push_back(event); }

void FakeHost::resizeEditor(int width, int height) { resizes.push_back(Resize{width, height}); }

bool FakeHost::isStandalone() { return standalone; }

double FakeHost::sampleRate() { return rate; }

std::string FakeHost::resourcesFolder() { return resources; }

std::string FakeHost::userDataFolder() { return userData; }

}  // namespace velquorin::test
