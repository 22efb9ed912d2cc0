/*
 * Plays the host's side of VST3 for tests: it creates the plug-in from its factory, sets it up,
 * renders blocks and moves state through memory streams. For each block, plain vectors are wrapped
 * as event lists and parameter queues that last until process returns. The host also acts as the
 * plug-in's component handler and logs its edits in order. Calls go create, setUp, process, since
 * setUp fixes the sample size by which process picks its buffers.
 */
#include "tests/hosts/vst3_test_host.h"

#include "framework/vst3/memory_stream.h"

namespace iplug::test {

using namespace vst3;

namespace {

// Serves as both input and output list. It owns its events, so whatever the plug-in adds never
// reaches the caller's input vector.
class EventList : public IEventList {
public:
    explicit EventList(std::vector<Event> events = {}) : events_(std::move(events)) {}
    int32_t getEventCount() override { return static_cast<int32_t>(events_.size()); }
    tresult getEvent(int32_t index, Event& out) override {
        if (index < 0 || index >= getEventCount()) return kInvalidArgument;
        out = events_[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult addEvent(const Event& event) override {
        events_.push_back(event);
        return kResultOk;
    }
    std::vector<Event>& events() { return events_; }

private:
    std::vector<Event> events_;
};

class ValueQueue : public IParamValueQueue {
public:
    explicit ValueQueue(ParamID id) : id_(id) {}
    ParamID getParameterId() override { return id_; }
    int32_t getPointCount() override { return static_cast<int32_t>(points_.size()); }
    tresult getPoint(int32_t index, int32_t& offset, ParamValue& value) override {
        // Out-of-range indices leave offset and value untouched.
        if (index < 0 || index >= getPointCount()) return kInvalidArgument;
        offset = points_[static_cast<size_t>(index)].first;
        value = points_[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    void add(int32_t offset, ParamValue value) { points_.emplace_back(offset, value); }

private:
    ParamID id_;
    std::vector<std::pair<int32_t, ParamValue>> points_;
};

// One queue per parameter id, points in the order given, as hosts group them.
class ParamChanges : public IParameterChanges {
public:
    explicit ParamChanges(const std::vector<Vst3TestHost::ParamChange>& changes) {
        for (const auto& c : changes) {
            ValueQueue* queue = nullptr;
            // Changes (id 1, offset 0), (id 2, offset 0), (id 1, offset 64) give two queues: id 1
            // with points at 0 and 64, id 2 with one. Points are not sorted, so callers list the
            // offsets of one id in ascending order.
            for (auto& q : queues_)
                if (q->getParameterId() == c.id) queue = q.get();
            if (queue == nullptr) {
                queues_.push_back(std::make_unique<ValueQueue>(c.id));
                queue = queues_.back().get();
            }
            queue->add(c.sampleOffset, c.value);
        }
    }
    int32_t getParameterCount() override { return static_cast<int32_t>(queues_.size()); }
    IParamValueQueue* getParameterData(int32_t index) override {
        return index >= 0 && index < getParameterCount() ? queues_[static_cast<size_t>(index)].get() : nullptr;
    }

private:
    // Held by pointer so that a queue keeps its address when the vector grows.
    std::vector<std::unique_ptr<ValueQueue>> queues_;
};

}  // namespace

Vst3TestHost::~Vst3TestHost() {
    // Empty after release or a failed createInstance, in which case there is nothing to shut down.
    if (plug_) {
        plug_->setProcessing(false);
        plug_->setActive(false);
        plug_->terminate();
    }
}

bool Vst3TestHost::create() {
    ClassInfo info;
    // Exactly one class is expected; a factory offering none or several makes create fail.
    if (factory_.countClasses() != 1 || factory_.getClassInfo(0, info) != kResultOk) return false;
    plug_ = factory_.createInstance(info.cid);
    if (!plug_) return false;
    if (plug_->initialize(nullptr) != kResultOk) return false;
    // From here on, the plug-in's edits can arrive in beginEdit, performEdit and endEdit.
    plug_->setComponentHandler(this);
    return true;
}

// Hands over ownership and with it the shutdown: the destructor then skips setProcessing,
// setActive and terminate.
std::unique_ptr<IPlugVST3> Vst3TestHost::release() { return std::move(plug_); }

tresult Vst3TestHost::setUp(double sampleRate, int32_t maxBlock, SymbolicSampleSize size) {
    sampleSize_ = size;
    ProcessSetup setup;
    setup.symbolicSampleSize = size;
    setup.maxSamplesPerBlock = maxBlock;
    setup.sampleRate = sampleRate;
    // Setup comes before activation, and a refusal is returned with the plug-in still inactive.
    const tresult r = plug_->setupProcessing(setup);
    if (r != kResultOk) return r;
    plug_->setActive(true);
    return plug_->setProcessing(true);
}

Vst3TestHost::Block Vst3TestHost::process(int32_t frames, const std::vector<Event>& events,
                                          const std::vector<ParamChange>& changes, const ProcessContext* context) {
    Block block;
    // The fill value 99 exposes samples the plug-in did not write. 64-bit output lands directly in
    // the block, while 32-bit output goes to these buffers and is widened afterwards.
    std::vector<float> left32(static_cast<size_t>(frames), 99.0f);
    std::vector<float> right32(static_cast<size_t>(frames), 99.0f);
    block.left.assign(static_cast<size_t>(frames), 99.0);
    block.right.assign(static_cast<size_t>(frames), 99.0);
    float* channels32[2] = {left32.data(), right32.data()};
    double* channels64[2] = {block.left.data(), block.right.data()};

    AudioBusBuffers out;
    out.numChannels = 2;
    if (sampleSize_ == SymbolicSampleSize::Sample64)
        out.channelBuffers64 = channels64;
    else
        out.channelBuffers32 = channels32;

    EventList input(events);
    EventList output;
    ParamChanges paramChanges(changes);
    // The context is copied because the caller's is const; without one the plug-in gets a null
    // pointer, not a default context.
    ProcessContext ctx = context != nullptr ? *context : ProcessContext{};

    ProcessData data;
    data.symbolicSampleSize = sampleSize_;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = &paramChanges;
    data.inputEvents = &input;
    data.outputEvents = &output;
    data.processContext = context != nullptr ? &ctx : nullptr;
    plug_->process(data);

    if (sampleSize_ == SymbolicSampleSize::Sample32)
        for (int32_t i = 0; i < frames; ++i) {
            block.left[static_cast<size_t>(i)] = left32[static_cast<size_t>(i)];
            block.right[static_cast<size_t>(i)] = right32[static_cast<size_t>(i)];
        }
    block.events = output.events();
    return block;
}

std::vector<uint8_t> Vst3TestHost::getState() {
    MemoryStream stream;
    // An empty result means getState failed or wrote nothing.
    if (plug_->getState(&stream) != kResultOk) return {};
    return stream.bytes();
}

tresult Vst3TestHost::setState(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    return plug_->setState(&stream);
}

tresult Vst3TestHost::beginEdit(ParamID id) {
    // Begin and End carry no value, so 0.0 only fills the field.
    edits_.push_back(Edit{Edit::Kind::Begin, id, 0.0});
    return kResultOk;
}

tresult Vst3TestHost::performEdit(ParamID id, ParamValue normalized) {
    edits_.push_back(Edit{Edit::Kind::Perform, id, normalized});
    return kResultOk;
}

tresult Vst3TestHost::endEdit(ParamID id) {
    edits_.push_back(Edit{Edit::Kind::End, id, 0.0});
    return kResultOk;
}

// Accepts the request without restarting or recording anything.
tresult Vst3TestHost::restartComponent(int32_t /*flags*/) { return kResultOk; }

}  // namespace iplug::test
