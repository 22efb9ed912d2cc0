/*
 * Plays the host's side of CLAP for tests, taking a plug-in from entry and factory through
 * activation to rendering, flushing and state transfer. Small adapters present plain vectors as
 * the event lists and byte streams the plug-in expects, and live only for the one call they serve.
 * The plug-in pointer obtained in create is used by the later calls, so create has to succeed
 * first; the destructor undoes the steps in reverse.
 */
#include "tests/hosts/clap_test_host.h"

#include <algorithm>
#include <cstring>

namespace iplug::test {

using namespace clap;

namespace {

class EventsIn : public InputEvents {
public:
    explicit EventsIn(const std::vector<Event>& events) : events_(events) {}
    uint32_t size() const override { return static_cast<uint32_t>(events_.size()); }
    const Event* get(uint32_t index) const override { return index < size() ? &events_[index] : nullptr; }

private:
    // Borrowed, not copied: the caller's vector must outlive the call that reads it.
    const std::vector<Event>& events_;
};

class EventsOut : public OutputEvents {
public:
    bool tryPush(const Event& event) override {
        events.push_back(event);
        return true;
    }
    std::vector<Event> events;
};

class BytesOut : public OutStream {
public:
    // Takes at most 100 bytes per call, as a host may.
    int64_t write(const void* buffer, uint64_t size) override {
        // A 250-byte write needs three calls, taking 100, 100 and 50 bytes, so a plug-in that
        // ignores the returned count saves a truncated state.
        const uint64_t n = std::min<uint64_t>(size, 100);
        const auto* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        return static_cast<int64_t>(n);
    }
    std::vector<uint8_t> bytes;
};

class BytesIn : public InStream {
public:
    explicit BytesIn(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int64_t read(void* buffer, uint64_t size) override {
        // position_ never passes the end, so the subtraction cannot wrap. With 250 bytes stored,
        // reads of 200 return 200, then 50, then 0 for end of stream.
        const uint64_t n = std::min<uint64_t>(size, bytes_.size() - position_);
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<int64_t>(n);
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t position_ = 0;
};

}  // namespace

ClapTestHost::~ClapTestHost() {
    if (plugin_ != nullptr) {
        if (active_) {
            plugin_->stopProcessing();
            plugin_->deactivate();
        }
        // The plug-in came from the entry's factory, so it is destroyed before the entry is shut
        // down.
        plugin_->destroy();
    }
    entry_.deinit();
}

bool ClapTestHost::create(const char* modulePath) {
    if (!entry_.init(modulePath)) return false;
    factory_ = static_cast<const PluginFactory*>(entry_.getFactory(kPluginFactoryId));
    if (factory_ == nullptr || factory_->getPluginCount() < 1) return false;
    const PluginDescriptor* desc = factory_->getPluginDescriptor(0);
    if (desc == nullptr) return false;
    plugin_ = factory_->createPlugin(this, desc->id);
    // If init fails, plugin_ stays set and the destructor still destroys the instance.
    return plugin_ != nullptr && plugin_->init();
}

bool ClapTestHost::activate(double sampleRate, uint32_t maxFrames) {
    if (!plugin_->activate(sampleRate, 1, maxFrames)) return false;
    // Set before startProcessing, so a plug-in that fails to start is still deactivated on
    // destruction.
    active_ = true;
    return plugin_->startProcessing();
}

ClapTestHost::Block ClapTestHost::process(uint32_t frames, const std::vector<Event>& events,
                                          const EventTransport* transport, bool wide) {
    Block block;
    // Buffers start at 99, so a sample the plug-in leaves unwritten stands out from silence.
    std::vector<float> left32(frames, 99.0f);
    std::vector<float> right32(frames, 99.0f);
    block.left.assign(frames, 99.0);
    block.right.assign(frames, 99.0);
    float* channels32[2] = {left32.data(), right32.data()};
    // The 64-bit channels point straight into the block, so wide output needs no copy; the vectors
    // must not be resized after this.
    double* channels64[2] = {block.left.data(), block.right.data()};

    AudioBuffer out;
    out.channelCount = 2;
    if (wide)
        out.data64 = channels64;
    else
        out.data32 = channels32;

    EventsIn in(events);
    EventsOut outEvents;
    Process p;
    p.framesCount = frames;
    p.transport = transport;
    p.audioOutputs = &out;
    p.audioOutputsCount = 1;
    p.inEvents = &in;
    p.outEvents = &outEvents;
    plugin_->process(p);

    if (!wide)
        for (uint32_t i = 0; i < frames; ++i) {
            block.left[i] = left32[i];
            block.right[i] = right32[i];
        }
    block.events = outEvents.events;
    return block;
}

std::vector<Event> ClapTestHost::flush(const std::vector<Event>& events) {
    EventsIn in(events);
    EventsOut out;
    if (auto* params = extension<PluginParams>(kExtParams)) params->flush(in, out);
    return out.events;
}

std::vector<uint8_t> ClapTestHost::saveState() {
    BytesOut out;
    auto* state = extension<PluginState>(kExtState);
    // A failed save yields an empty vector, dropping any bytes already written.
    if (state == nullptr || !state->save(out)) return {};
    return out.bytes;
}

bool ClapTestHost::loadState(const std::vector<uint8_t>& bytes) {
    BytesIn in(bytes);
    auto* state = extension<PluginState>(kExtState);
    return state != nullptr && state->load(in);
}

}  // namespace iplug::test
