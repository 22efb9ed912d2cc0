// The standalone program with real devices: a JACK server on its dummy driver, started and
// stopped here under a name of its own, and a JACK client of the test's that listens to the
// program's outputs and plays MIDI into it. And the program on a machine without any audio
// device.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program_rig.h"

extern char** environ;

namespace velquorin {
namespace {

using namespace std::chrono_literals;
using namespace velquorin::test;

// An editor page that plays middle C while the mouse button is held on it. Once it is
// ready it widens the editor to 1600 pixels, which the test can see.
constexpr const char* kKeyboardPage = R"(<!DOCTYPE html><html><head><style>
html, body { margin: 0; height: 100%; background: #202024; }
</style><script>
window.__velqReply = function () {};
window.__velqEvent = function () {};
var id = 1;
function request(name, args) { window.chrome.webview.postMessage({ msg: "VELQ", id: id++, name: name, args: args }); }
window.addEventListener("DOMContentLoaded", function () { request("setScale", [1, 1600, 968]); });
window.addEventListener("mousedown", function () { request("noteOn", [60]); });
window.addEventListener("mouseup", function () { request("noteOff", [60]); });
</script></head><body></body></html>)";

// A JACK server on the dummy driver, ended with the test.
class DummyJackServer {
public:
    explicit DummyJackServer(const std::string& name, const std::string& log) : name_(name) {
        std::vector<std::string> args{
            "jackd",  "--no-realtime", "--name",   name,   "--timeout",  "10000", "-d",        "dummy",
            "--rate", "48000",         "--period", "1024", "--playback", "2",     "--capture", "0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> envText{"JACK_NO_AUDIO_RESERVATION=1"};
        for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, "jackd", &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~DummyJackServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (ProgramRig::wait(pid_, 20s) < 0) ::kill(pid_, SIGKILL);
    }
    // False once the server has ended (it is then reaped here).
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
        return pid_ > 0;
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// The test's own JACK client: two audio inputs whose loudest sample it keeps, and a MIDI
// output that sends what the test queues.
class Listener {
public:
    explicit Listener(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("velquorin-listener", jack_options_t(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (client_ == nullptr) return;
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        midi_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Listener::process, this);
        if (in_[0] == nullptr || in_[1] == nullptr || midi_ == nullptr || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Listener() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }

    // The program's ports of a type and direction (its client names start with its own).
    std::vector<std::string> programPorts(const char* type, unsigned long flags) const {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(client_, "^Velquorin", type, flags)) {
            for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    }

    // Connects the program's two audio outputs to our inputs and our MIDI output to its
    // MIDI input, waiting for them to appear.
    bool connectToProgram(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto outputs = programPorts(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            const auto midiInputs = programPorts(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
            if (outputs.size() >= 2 && !midiInputs.empty()) {
                bool ok = true;
                for (int c = 0; c < 2; ++c) ok = connect(outputs[c], jack_port_name(in_[c])) && ok;
                return connect(jack_port_name(midi_), midiInputs[0]) && ok;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The loudest sample heard over the next stretch of time.
    float peakOver(std::chrono::milliseconds stretch) {
        peak_.store(0.0f);
        std::this_thread::sleep_for(stretch);
        return peak_.load();
    }
    // Waits until what is heard meets the condition over one stretch.
    bool waitFor(const std::function<bool(float)>& condition, std::chrono::seconds limit,
                 std::chrono::milliseconds stretch) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
            if (condition(peakOver(stretch))) return true;
        return false;
    }

    void sendMidi(uint8_t status, uint8_t data1, uint8_t data2) {
        pending_.store(uint32_t(status) << 16 | uint32_t(data1) << 8 | data2 | 1u << 24);
    }

private:
    bool connect(const std::string& from, const std::string& to) {
        const int r = jack_connect(client_, from.c_str(), to.c_str());
        return r == 0 || r == EEXIST;
    }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Listener*>(arg);
        float peak = 0.0f;
        for (jack_port_t* port : self->in_) {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
        }
        float seen = self->peak_.load();
        while (peak > seen && !self->peak_.compare_exchange_weak(seen, peak)) {
        }
        void* midi = jack_port_get_buffer(self->midi_, frames);
        jack_midi_clear_buffer(midi);
        const uint32_t message = self->pending_.exchange(0);
        if (message != 0) {
            const jack_midi_data_t bytes[3] = {jack_midi_data_t(message >> 16), jack_midi_data_t(message >> 8),
                                               jack_midi_data_t(message)};
            jack_midi_event_write(midi, 0, bytes, 3);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {nullptr, nullptr};
    jack_port_t* midi_ = nullptr;
    std::atomic<float> peak_{0.0f};
    std::atomic<uint32_t> pending_{0};
};

constexpr float kSound = 1e-2f;    // a played note is far louder than this
constexpr float kSilence = 1e-5f;  // about -100 dB

class ProgramWithDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VELQUORIN_PROGRAM") == nullptr || std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs VELQUORIN_PROGRAM and a display";
        if (!haveTool("xdotool")) GTEST_SKIP() << "needs xdotool";
    }
};

// Quits through the File menu, as a user does.
bool quitFromTheMenu() { return focusWindow("Velquorin") && typeKeys("alt+f") && typeKeys("q"); }

TEST_F(ProgramWithDevices, PlaysOnJackFromThePageAndFromAMidiPortThenFallsSilent) {
    if (!haveTool("jackd")) GTEST_SKIP() << "JACK cannot start here: jackd is not installed";
    ProgramRig rig;
    const std::string log = rig.file("jackd.log");
    DummyJackServer server("velquorin-test-" + std::to_string(::getpid()), log);
    std::unique_ptr<Listener> listener;
    for (int i = 0; i < 100 && server.running(); ++i) {
        listener = std::make_unique<Listener>(server.name());
        if (listener->ok()) break;
        listener.reset();
        std::this_thread::sleep_for(100ms);
    }
    if (!listener) {
        std::ifstream in(log);
        GTEST_SKIP() << "JACK cannot start here: its dummy server did not come up:\n"
                     << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    rig.usePage(kKeyboardPage);
    const pid_t program = rig.start({}, {{"JACK_DEFAULT_SERVER", server.name()}, {"JACK_NO_START_SERVER", "1"}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(focusWindow("Velquorin"));
    ASSERT_TRUE(listener->connectToProgram(60s));
    // Audio and MIDI both opened: nothing to tell the user.
    EXPECT_FALSE(windowShown("Error"));
    EXPECT_TRUE(listener->waitFor([](float peak) { return peak < kSilence; }, 20s, 300ms));

    // A note from the page: the mouse held on the editor, once the page is ready.
    WindowGeometry window;
    for (int i = 0; i < 600 && !(findWindow("Velquorin", window) && window.width == 1600); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(window.width, 1600);
    ASSERT_EQ(ProgramRig::tool({"xdotool", "search", "--onlyvisible", "--name", "^Velquorin$", "mousemove",
                                "--window", "%1", "400", "400", "mousedown", "1"},
                               30s),
              0);
    EXPECT_TRUE(listener->waitFor([](float peak) { return peak > kSound; }, 30s, 100ms)) << "the page's note";
    ASSERT_EQ(ProgramRig::tool({"xdotool", "mouseup", "1"}, 30s), 0);
    EXPECT_TRUE(listener->waitFor([](float peak) { return peak < kSilence; }, 30s, 300ms)) << "after the page's note";

    // A note from the MIDI port.
    listener->sendMidi(0x90, 64, 100);
    EXPECT_TRUE(listener->waitFor([](float peak) { return peak > kSound; }, 30s, 100ms)) << "the MIDI note";
    listener->sendMidi(0x80, 64, 0);
    EXPECT_TRUE(listener->waitFor([](float peak) { return peak < kSilence; }, 30s, 300ms)) << "after the MIDI note";

    // Preferences OK opens the devices again, and again there is nothing to tell.
    ASSERT_TRUE(focusWindow("Velquorin"));
    ASSERT_TRUE(typeKeys("ctrl+comma"));
    ASSERT_TRUE(focusWindow("Preferences"));
    ASSERT_TRUE(typeKeys("alt+o"));
    for (int i = 0; i < 30 && !windowShown("Error"); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(windowShown("Error"));
    EXPECT_FALSE(listener->programPorts(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput).empty());

    ASSERT_TRUE(quitFromTheMenu());
    EXPECT_EQ(ProgramRig::wait(program, 60s), 0);
}

// No audio device at all, and no MIDI either: one message that says so, the editor stays
// and works, and the program quits normally.
TEST_F(ProgramWithDevices, WithoutAnyAudioDeviceTheEditorStaysAndTheProgramQuitsCleanly) {
    ProgramRig rig;
    // No sound card, no sound server, no JACK server.
    rig.file("alsa.conf");
    std::ofstream(rig.file("alsa.conf")) << "\n";
    const pid_t program = rig.start({}, {{"ALSA_CONFIG_PATH", rig.file("alsa.conf")},
                                         {"PULSE_SERVER", "unix:" + rig.file("no-pulse")},
                                         {"JACK_DEFAULT_SERVER", "velquorin-none-" + std::to_string(::getpid())},
                                         {"JACK_NO_START_SERVER", "1"}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(focusWindow("Error"));
    ASSERT_TRUE(typeKeys("Return"));
    for (int i = 0; i < 20 && windowShown("Error"); ++i) std::this_thread::sleep_for(100ms);
    // Once: no second message follows.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(windowShown("Error"));

    // The editor is there: a picture of it shows the page.
    Picture picture;
    ASSERT_TRUE(screenshotByKey(rig, picture, [](const Picture& p) { return p.share(kPageBackground) > 0.9; }));
    EXPECT_GT(picture.share(kPageBackground), 0.9);

    ASSERT_TRUE(quitFromTheMenu());
    EXPECT_EQ(ProgramRig::wait(program, 60s), 0);
}

}  // namespace
}  // namespace velquorin
