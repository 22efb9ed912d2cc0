/*
 * Checks what the instance's event pump sends to the page: which events, in which order, on which
 * tick and with what JSON text. A test changes instance, engine or host state directly, or renders
 * blocks, then runs a tick and looks at the scripts it produced. The pump compares with what it
 * sent before, so tests depend on the ticks already run, and ConnectedRig uses up the starting
 * picture for them. Moves and spectrum go out on even ticks only, which makes the parity of the
 * tick count matter. Levels are in tenths of a decibel, with -1200 as the floor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp/lcg.h"
#include "engine/params/param_index.h"
#include "instance/instance.h"
#include "tests/instance/page_rig.h"

namespace velquorin {
namespace {

using test::PageRig;
using test::PageScript;

// A rig whose page is connected, with the starting picture already sent.
struct ConnectedRig : PageRig {
    // Uses up the tick that sends params, notes, preset and meter, so that later ticks show only
    // what a test changed. That tick is number 1, so the next one is even.
    ConnectedRig() {
        instance->uiConnected = true;
        tick();
    }
    // The returned pointer leads into last, which keeps the scripts alive; the next tickFor
    // replaces them, so copy out what is needed before calling it again.
    const PageScript* tickFor(const std::string& event) {
        last = tick();
        return find(last, event);
    }
    std::vector<PageScript> last;
};

std::vector<std::string> names(const std::vector<PageScript>& s) { return PageRig::names(s); }
const PageScript* find(const std::vector<PageScript>& s, const std::string& event) { return PageRig::find(s, event); }

TEST(EventPump, FirstConnectedTickSendsTheStartingPictureThenNothing) {
    PageRig rig;
    rig.instance->pumpEvents();
    EXPECT_TRUE(rig.host.scripts.empty()) << "no page, no events";
    // Ticks are not counted without a page, so odd and even are reckoned from the connection on.
    EXPECT_EQ(rig.instance->tickCount, 0);

    rig.instance->uiConnected = true;
    const std::vector<PageScript> first = rig.tick();
    EXPECT_EQ(names(first), (std::vector<std::string>{"params", "notes", "preset", "meter"}));

    // Every parameter whose normalized value is not exactly 0, as the Host reports it.
    const Json params = first[0].value();
    ASSERT_TRUE(params.is_object());
    size_t nonZero = 0;
    for (int i = 0; i < kParamCount; ++i) {
        const double v = rig.host.paramNormalized(i);
        // Compared with exactly 0, without a tolerance: a parameter missing from the starting
        // picture stands for 0, so even a tiny value must be listed.
        if (v == 0.0) {
            EXPECT_FALSE(params.contains(kParamTable[i].id)) << kParamTable[i].id;
            continue;
        }
        ++nonZero;
        ASSERT_TRUE(params.contains(kParamTable[i].id)) << kParamTable[i].id;
        // Equality without a tolerance means that the JSON text must carry enough digits to give
        // back the same double.
        EXPECT_EQ(params[kParamTable[i].id].get<double>(), v) << kParamTable[i].id;
    }
    // Together with the loop this rules out keys that are not in the parameter table.
    EXPECT_EQ(params.size(), nonZero);
    // Keeps the test from passing on an almost empty picture.
    EXPECT_GT(nonZero, 100u);
    EXPECT_EQ(first[1].json, "[]");
    EXPECT_EQ(first[2].json, "\"\"");
    EXPECT_EQ(first[3].json, R"({"peak":[-1200,-1200],"rms":[-1200,-1200]})");

    EXPECT_TRUE(rig.tick().empty()) << "nothing changed, and silence is reported once";
    EXPECT_EQ(rig.instance->tickCount, 2);
}

TEST(EventPump, PrunesRetiredAssetsWhetherOrNotThePageIsConnected) {
    PageRig rig;
    double now = 10.0;
    // The instance reads its time from this function, so raising now below lets 1.5 seconds pass
    // without a wait.
    rig.instance->clock = [&now] { return now; };
    auto object = std::make_shared<const int>(1);
    std::weak_ptr<const void> watch = object;
    // Hands over the only strong reference, so watch expires at the moment the instance lets the
    // object go.
    rig.instance->retire(std::move(object));
    rig.run(64);
    rig.run(64);
    now += 1.5;
    // uiConnected was never set here, so the pump has to prune before, or regardless of, its check
    // for a page.
    rig.instance->pumpEvents();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(rig.host.scripts.empty());
}

TEST(EventPump, ParamsCarryOnlyWhatChangedAsTheHostsDoubles) {
    ConnectedRig rig;
    rig.host.plainValues[param::macro1] = 0.3;  // the framework stores it; its float reaches the page
    rig.host.plainValues[param::volume] = 0.0;
    ASSERT_NE(rig.tickFor("params"), nullptr);
    EXPECT_EQ(rig.last.size(), 1u);
    // Keys in byte order; a 32-bit value written as its 64-bit double.
    EXPECT_EQ(rig.host.paramNormalized(param::volume), static_cast<double>(60.0f / 84.0f));
    // 60/84 is divided as float and then widened, because a division in double would give other
    // last digits. dumpJson writes it the way the pump does, which saves spelling out the
    // decimals; 0.30000001192092896 is likewise the float nearest 0.3.
    EXPECT_EQ(find(rig.last, "params")->json, R"({"macro1":0.30000001192092896,"volume":)" +
                                                  dumpJson(Json(static_cast<double>(60.0f / 84.0f))) + "}");
    EXPECT_TRUE(rig.tick().empty());

    // A not-a-number on the page's side counts as a change.
    rig.instance->lastParamValues[param::glide] = std::numeric_limits<double>::quiet_NaN();
    const PageScript* again = rig.tickFor("params");
    ASSERT_NE(again, nullptr);
    // A change report names a value of 0 outright, where the starting picture would leave it out.
    EXPECT_EQ(again->json, R"({"glide":0.0})");
}

TEST(EventPump, MovesGoOutOnEvenTicksWhenTheirTextChanges) {
    // A plain PageRig and not ConnectedRig, so that the first step is tick 1 and the step number
    // gives the parity.
    PageRig rig;
    Instance& in = *rig.instance;
    EXPECT_EQ(rig.request("setShowMoves", "[true]"), "true");
    struct Step {
        float volume, glide;  // display values set before the tick; -1: not modulated
        const char* moves;    // expected payload, nullptr for no event
    };
    // Values are rounded to thousandths before they become text: 0.1234 gives the same text as
    // 0.123 and so no event, while 0.9996 gives 1.0. A display value of 0 is still modulated and
    // is listed; only -1 leaves the parameter out.
    const Step steps[] = {
        {-1, -1, nullptr},  // tick 1 is odd
        {-1, -1, "{}"},     // nothing modulated: sent once
        {-1, -1, nullptr},
        {-1, -1, nullptr},
        {0.123f, 0.0f, nullptr},  // odd tick
        {0.123f, 0.0f, R"({"glide":0.0,"volume":0.12300000339746475})"},
        {0.123f, 0.0f, nullptr},
        {0.1234f, 0.0f, nullptr},  // rounds to the same text
        {0.9996f, 0.0f, nullptr},
        {0.9996f, 0.0f, R"({"glide":0.0,"volume":1.0})"},
        {-1, -1, nullptr},
        {-1, -1, "{}"},  // modulation ended
    };
    int tick = 0;
    for (const Step& s : steps) {
        ++tick;
        // No block is rendered between the steps, so the engine does not replace these values
        // before the tick reads them.
        in.engine.modDisplay[param::volume] = s.volume;
        in.engine.modDisplay[param::glide] = s.glide;
        const std::vector<PageScript> events = rig.tick();
        const PageScript* moves = PageRig::find(events, "moves");
        if (s.moves) {
            ASSERT_NE(moves, nullptr) << "tick " << tick;
            EXPECT_EQ(moves->json, s.moves) << "tick " << tick;
        } else {
            // The message reads moves only when the check fails, and then moves is not null.
            EXPECT_EQ(moves, nullptr) << "tick " << tick << ": " << moves->json;
        }
    }
    // Asking again resends the same text at the next even tick; switching off stops them.
    EXPECT_EQ(rig.request("setShowMoves", "[true]"), "true");
    // The twelve steps are done, so this is odd tick 13 and the text can go out again on tick 14.
    // Without the second request the unchanged "{}" would not be repeated.
    rig.tick();
    const std::vector<PageScript> resent = rig.tick();
    ASSERT_NE(PageRig::find(resent, "moves"), nullptr);
    EXPECT_EQ(PageRig::find(resent, "moves")->json, "{}");
    EXPECT_EQ(rig.request("setShowMoves", "[false]"), "true");
    // A changed value gives the pump something to send, and four ticks include two even ones, so
    // only the switch can keep moves back.
    in.engine.modDisplay[param::volume] = 0.5f;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(PageRig::find(rig.tick(), "moves"), nullptr);
}

TEST(EventPump, NotesFollowTheHeldKeysAndThePedal) {
    ConnectedRig rig;
    using test::midi;
    struct Step {
        std::vector<MidiEvent> block;
        const char* notes;  // nullptr: no event
    };
    // The steps build on one another. In the second one the pedal goes down before key 60 comes
    // up, so 60 sounds on, the list stays the same and nothing is sent; that is why 60 is still
    // listed in the third.
    const Step steps[] = {
        {{midi(0, 0x90, 60, 100)}, "[60]"},
        {{midi(0, 0xB0, 64, 127), midi(10, 0x80, 60, 0)}, nullptr},  // held by the pedal
        {{midi(0, 0x90, 64, 90), midi(0, 0x90, 67, 90)}, "[60,64,67]"},
        {{midi(0, 0xB0, 64, 0)}, "[64,67]"},                   // the pedal releases 60 only
        {{midi(0, 0x80, 64, 0), midi(5, 0x90, 67, 0)}, "[]"},  // a note-on at velocity 0 ends a note
    };
    for (const Step& s : steps) {
        // The block has to come before the tick: rendering updates the held notes, and the tick
        // only reports them.
        rig.run(64, s.block);
        const PageScript* notes = rig.tickFor("notes");
        if (s.notes) {
            ASSERT_NE(notes, nullptr);
            EXPECT_EQ(notes->json, s.notes);
        } else {
            EXPECT_EQ(notes, nullptr) << notes->json;
        }
    }
    // Both masks: note 0 is bit 0 of the low one, note 127 bit 63 of the high one.
    rig.instance->activeNotesLow = 1;
    // Note 127 is bit 127 - 64 = 63. The one must be 64 bits wide, since shifting an int that far
    // is undefined.
    rig.instance->activeNotesHigh = uint64_t{1} << 63;
    ASSERT_NE(rig.tickFor("notes"), nullptr);
    EXPECT_EQ(find(rig.last, "notes")->json, "[0,127]");
}

TEST(EventPump, NamesTargetsMacrosAndPresetFromElsewhereGoOutOnceInOrder) {
    ConnectedRig rig;
    Instance& in = *rig.instance;
    in.tableNames[2] = "Pad.wav";
    in.sampleNames[7] = "Factory/Piano C4.wav";
    in.modTargetIds[13] = "volume";
    // Only names are given; the event below also carries an empty links list.
    in.setMacros(R"({"names":["Air"]})");
    in.presetName = "Bad \xff name";  // not UTF-8: written with a replacement character
    in.activeNotesLow = uint64_t{1} << 60;
    in.host->setParamFromUi(param::macro1, 1.0);
    const std::vector<PageScript> events = rig.tick();
    // The order is the pump's own and not that of the assignments above, where the parameter is
    // set last and still goes out first.
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"params", "notes", "tables", "samples", "mods", "macros", "preset"}));
    // The whole array goes out with an empty string for each unset slot, so the position gives the
    // slot: entry 2 is tableNames[2].
    EXPECT_EQ(find(events, "tables")->json, R"(["","","Pad.wav","","","","",""])");
    EXPECT_EQ(find(events, "samples")->json, R"(["","","","","","","","Factory/Piano C4.wav"])");
    EXPECT_EQ(find(events, "mods")->json, R"(["","","","","","","","","","","","","","volume"])");
    EXPECT_EQ(find(events, "macros")->json, R"({"links":[],"names":["Air"]})");
    EXPECT_EQ(find(events, "preset")->json, "\"Bad \xef\xbf\xbd name\"");
    EXPECT_TRUE(rig.tick().empty());
}

TEST(EventPump, PlayheadsWhileActiveAndOnceAfter) {
    ConnectedRig rig;
    Instance& in = *rig.instance;
    // Positions are sent with four decimals, so 0.123456 reads 0.1235. The counts below decide how
    // many entries of each row are valid.
    in.playheads[1][0] = 0.123456f;
    in.playheads[1][1] = 0.5f;
    in.playheads[6][0] = 0.99996f;  // rounds up to 1
    in.playheadCounts[1] = 2;
    in.playheadCounts[6] = 1;
    const char* active = "[[],[0.1235,0.5],[],[],[],[],[1.0],[]]";
    for (int i = 0; i < 3; ++i) {  // sent on every tick while they play, changed or not
        ASSERT_NE(rig.tickFor("playheads"), nullptr) << i;
        EXPECT_EQ(find(rig.last, "playheads")->json, active);
    }
    // Only the counts are cleared. The old positions stay in the arrays and must not be sent.
    in.playheadCounts[1] = 0;
    in.playheadCounts[6] = 0;
    // Going from playing to idle sends one event of empty lists; idle ticks after it send nothing.
    ASSERT_NE(rig.tickFor("playheads"), nullptr);
    EXPECT_EQ(find(rig.last, "playheads")->json, "[[],[],[],[],[],[],[],[]]");
    EXPECT_EQ(rig.tickFor("playheads"), nullptr);
    EXPECT_EQ(rig.tickFor("playheads"), nullptr);
}

// ---- Scope ----

std::vector<long> scopeRow(const PageScript& s, const char* side) { return s.value()[side].get<std::vector<long>>(); }

TEST(EventPumpScope, SendsTheNewestWindowOldestFirstAndSilenceOnce) {
    ConnectedRig rig;
    Instance& in = *rig.instance;
    in.scopeRing.push({0.5f, -0.5f});
    in.scopeRing.push({1.5f, -2.0f});
    in.scopeRing.push({0.25f, std::numeric_limits<float>::quiet_NaN()});
    const PageScript* scope = rig.tickFor("scope");
    ASSERT_NE(scope, nullptr);
    std::vector<long> l = scopeRow(*scope, "l");
    std::vector<long> r = scopeRow(*scope, "r");
    ASSERT_EQ(l.size(), 512u);
    ASSERT_EQ(r.size(), 512u);
    // Samples are clamped to -1..1 and scaled by 32767: 0.5 gives 16383.5, rounded to 16384, and
    // 1.5 gives 32767. The 0 in front is the padding before the three pushed points, and the NaN
    // on the right becomes 0.
    EXPECT_EQ(std::vector<long>(l.end() - 4, l.end()), (std::vector<long>{0, 16384, 32767, 8192}));
    EXPECT_EQ(std::vector<long>(r.end() - 4, r.end()), (std::vector<long>{0, -16384, -32767, 0}));
    EXPECT_EQ(rig.tickFor("scope"), nullptr) << "no new points, nothing to send";

    // More points than the window holds: the newest 512, oldest first.
    for (int k = 0; k < 600; ++k) in.scopeRing.push({k / 1000.0f, -k / 1000.0f});
    scope = rig.tickFor("scope");
    ASSERT_NE(scope, nullptr);
    l = scopeRow(*scope, "l");
    // Of 600 points the window keeps the last 512, so entry 0 is point 600 - 512 = 88.
    for (int k = 0; k < 512; ++k)
        EXPECT_EQ(l[static_cast<size_t>(k)], std::lroundf((k + 88) / 1000.0f * 32767.0f)) << k;

    // Silent points keep coming: the window is sent until it is all zeros, that once.
    int sent = 0;
    bool lastWasSilent = false;
    // Each tick pushes 200 zeros into a window of 512, so 312 old points are left after the first
    // tick, 112 after the second and none after the third. The other three ticks find silence
    // already reported.
    for (int t = 0; t < 6; ++t) {
        for (int k = 0; k < 200; ++k) in.scopeRing.push({0.0f, 0.0f});
        if (const PageScript* s = rig.tickFor("scope")) {
            ++sent;
            const std::vector<long> row = scopeRow(*s, "l");
            lastWasSilent = std::all_of(row.begin(), row.end(), [](long v) { return v == 0; });
        }
    }
    EXPECT_EQ(sent, 3) << "two windows with sound left in them, then one all-zero window";
    EXPECT_TRUE(lastWasSilent);
}

TEST(EventPumpScope, FollowsTheScopeMode) {
    struct Case {
        const char* setScope;
        bool sends;
    };
    // The second element of a spectrum request decides whether scope events go on beside the
    // spectrum: they do when it is missing, and false stops them.
    const Case cases[] = {
        {R"(["scope"])", true},
        {R"(["off"])", false},
        {R"(["spectrum"])", true},
        {R"(["spectrum", false])", false},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so that no mode or reported window carries over.
        ConnectedRig rig;
        EXPECT_EQ(rig.request("setScope", c.setScope), "true");
        rig.instance->scopeRing.push({0.5f, 0.5f});
        // Two ticks, so that an even one is among them.
        bool sent = rig.tickFor("scope") != nullptr;
        // tickFor stands on the left because || would otherwise skip the second tick once the
        // first had found an event.
        sent = rig.tickFor("scope") != nullptr || sent;
        EXPECT_EQ(sent, c.sends) << c.setScope;
    }
}

// ---- Spectrum ----

struct SpectrumRig : ConnectedRig {
    SpectrumRig() {
        EXPECT_EQ(request("setScope", R"(["spectrum", false])"), "true");
        // Leaves the count even, so that spectrumTick, which runs two ticks, always starts on an
        // odd one.
        if (instance->tickCount % 2 != 0) tick();  // the next tick is odd
    }
    void feed(const std::vector<float>& samples) {
        // A push the ring does not take fails the test here, rather than leaving the analyser with
        // fewer samples than the test counts on.
        for (float x : samples) ASSERT_TRUE(instance->spectrumRing.push(x));
    }
    // Runs an odd and an even tick; returns the spectrum event of the even one.
    const PageScript* spectrumTick() {
        EXPECT_EQ(tickFor("spectrum"), nullptr) << "spectrum on an odd tick";
        // The result leads into last, so the levels have to be copied out with db() before the
        // next tick.
        return tickFor("spectrum");
    }
    static std::vector<long> db(const PageScript& s) { return s.value()["db"].get<std::vector<long>>(); }
};

std::vector<float> sine(double cyclesPerSample, int n, float amplitude = 1.0f) {
    std::vector<float> out(static_cast<size_t>(n));
    // The angle is computed from k each time and not summed up, so no rounding error builds up
    // over a long run.
    for (int k = 0; k < n; ++k)
        out[static_cast<size_t>(k)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * cyclesPerSample * k));
    return out;
}

// Centres of 160 bands spaced evenly in pitch: band 0 is 20 Hz, band 159 is 20 * 1000 = 20000 Hz,
// and each lies about 4.4 % above the one before.
double bandCentre(int b) { return 20.0 * std::pow(1000.0, b / 159.0); }

TEST(EventPumpSpectrum, ASineOnABinReadsFullScaleAndSilenceFallsOffOnce) {
    SpectrumRig rig;
    rig.feed(sine(100.0 / 2048.0, 2048));  // 2343.75 Hz at 48 kHz, centred on bin 100
    const PageScript* first = rig.spectrumTick();
    ASSERT_NE(first, nullptr);
    std::vector<long> db = SpectrumRig::db(*first);
    ASSERT_EQ(db.size(), 160u);
    const auto loudest = std::max_element(db.begin(), db.end());
    EXPECT_NEAR(*loudest, 0, 2) << "a full-scale sine on a bin reads 0 dB";
    const int band = static_cast<int>(loudest - db.begin());
    // Neighbouring centres are about 4.4 % apart, so the nearest one is within about 2.2 % of the
    // tone; 2.5 % leaves little room for a wrong band.
    EXPECT_NEAR(bandCentre(band), 2343.75, 2343.75 * 0.025);
    EXPECT_LT(db[0], -800);
    EXPECT_LT(db[159], -800);

    // Blocks stop: the analyser keeps its samples and the levels stay.
    const PageScript* held = rig.spectrumTick();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(SpectrumRig::db(*held), db);

    // Silence keeps coming: each band falls 1.5 dB per event, down to the floor.
    int events = 0;
    for (int e = 0; e < 100; ++e) {
        // 2048 zeros fill the whole transform, so nothing of the sine is left in it and the levels
        // move only by their own fall.
        rig.feed(std::vector<float>(2048, 0.0f));
        const PageScript* s = rig.spectrumTick();
        // Once every band is at the floor and has been reported, no event comes, and the remaining
        // rounds only confirm that.
        if (!s) continue;
        ++events;
        const std::vector<long> next = SpectrumRig::db(*s);
        for (size_t b = 0; b < next.size(); ++b)
            EXPECT_NEAR(next[b], std::max(-1200L, db[b] - 15), 1) << "band " << b << " event " << e;
        // Each event is compared with the one before it and not with the start, so the rounding to
        // whole tenths does not add up.
        db = next;
    }
    EXPECT_NEAR(events, 80, 1) << "from 0 dB to -120 dB at 1.5 dB per event, the quiet one once";
    EXPECT_TRUE(std::all_of(db.begin(), db.end(), [](long v) { return v <= -1195; }));
}

TEST(EventPumpSpectrum, BandsBeyondHalfTheRateReadTheFloor) {
    SpectrumRig rig;
    rig.host.rate = 22050.0;
    // A fixed seed gives the same noise on each run, so the level checks cannot fail by chance.
    Lcg noise{12345u};
    std::vector<float> samples(2048);
    for (float& x : samples) x = noise.nextBipolar();
    rig.feed(samples);
    const PageScript* s = rig.spectrumTick();
    ASSERT_NE(s, nullptr);
    const std::vector<long> db = SpectrumRig::db(*s);
    for (int b = 0; b < kSpectrumBands; ++b) {
        const double fc = bandCentre(b);
        // Half of 22050 Hz is 11025 Hz. Bands from 10500 to 11200 Hz lie around that edge and are
        // left unchecked.
        if (fc > 11200.0) {
            EXPECT_EQ(db[static_cast<size_t>(b)], -1200) << "band " << b << " at " << fc << " Hz";
        } else if (fc < 10500.0) {
            EXPECT_GT(db[static_cast<size_t>(b)], -600) << "band " << b << " at " << fc << " Hz";
        }
    }
}

TEST(SpectrumAnalyzer, FftMatchesTheDirectTransform) {
    SpectrumAnalyzer a;
    Lcg rng{777u};
    std::vector<double> xr(kSpectrumFftSize), xi(kSpectrumFftSize);
    for (int k = 0; k < kSpectrumFftSize; ++k) {
        a.re[k] = rng.nextBipolar();
        a.im[k] = rng.nextBipolar();
        // fft() overwrites re and im with its result, so the direct sum needs its own copy of the
        // input.
        xr[static_cast<size_t>(k)] = a.re[k];
        xi[static_cast<size_t>(k)] = a.im[k];
    }
    a.fft();
    // The direct sum takes 2048 terms for each bin, so only a few are checked. The input is
    // complex, so bins above 1024 do not mirror those below and need checks of their own.
    for (int m : {0, 1, 2, 100, 511, 1024, 1500, 2047}) {
        double sr = 0.0, si = 0.0;
        for (int n = 0; n < kSpectrumFftSize; ++n) {
            const double w = -2.0 * M_PI * static_cast<double>(m) * n / kSpectrumFftSize;
            sr += xr[static_cast<size_t>(n)] * std::cos(w) - xi[static_cast<size_t>(n)] * std::sin(w);
            si += xr[static_cast<size_t>(n)] * std::sin(w) + xi[static_cast<size_t>(n)] * std::cos(w);
        }
        EXPECT_NEAR(a.re[m], sr, 1e-2) << "bin " << m;
        EXPECT_NEAR(a.im[m], si, 1e-2) << "bin " << m;
    }
}

// ---- Meter ----

TEST(EventPumpMeter, LevelsInTenthsOfADecibelAndSilenceOnce) {
    ConnectedRig rig;
    Instance& in = *rig.instance;
    // Left: a full-scale sine whose samples reach 1; right: the same at half the level.
    const std::vector<float> left = sine(1.0 / 8.0, 4800);
    const std::vector<float> right = sine(1.0 / 8.0, 4800, 0.5f);
    in.meterAccumulators.addBlock(left.data(), right.data(), 4800);
    const PageScript* meter = rig.tickFor("meter");
    ASSERT_NE(meter, nullptr);
    // Left peaks at 1, which is 0 dB, and a sine's RMS is 1/sqrt(2), or -3.01 dB, hence -30. Half
    // the level takes 6.02 dB off both, giving -60 and -90. 4800 samples are 600 whole cycles, so
    // no part of a cycle shifts the RMS.
    EXPECT_EQ(meter->json, R"({"peak":[0,-60],"rms":[-30,-90]})");

    const char* silence = R"({"peak":[-1200,-1200],"rms":[-1200,-1200]})";
    // The tick before took what had accumulated and no block came since, so this one reads
    // silence.
    ASSERT_NE(rig.tickFor("meter"), nullptr);
    EXPECT_EQ(find(rig.last, "meter")->json, silence);
    const std::vector<float> zeros(64, 0.0f);
    in.meterAccumulators.addBlock(zeros.data(), zeros.data(), 64);
    EXPECT_EQ(rig.tickFor("meter"), nullptr) << "silence goes out once";

    // Over full scale reads above 0; with the meter off nothing is taken or sent.
    const std::vector<float> loud(64, 2.0f);
    EXPECT_EQ(rig.request("setMeter", "[false]"), "true");
    in.meterAccumulators.addBlock(loud.data(), loud.data(), 64);
    EXPECT_EQ(rig.tickFor("meter"), nullptr);
    EXPECT_EQ(rig.request("setMeter", "[true]"), "true");
    ASSERT_NE(rig.tickFor("meter"), nullptr);
    // The block added while the meter was off is still there to report. A constant 2 has the same
    // peak and RMS, 20 * log10(2) = 6.02 dB, hence 60 four times.
    EXPECT_EQ(find(rig.last, "meter")->json, R"({"peak":[60,60],"rms":[60,60]})");
}

TEST(EventPumpMeter, RealBlocksReachTheMeterAndTheScope) {
    ConnectedRig rig;
    rig.run(256, {test::midi(0, 0x90, 69, 127)});
    rig.run(256);
    const std::vector<PageScript> events = rig.tick();
    const PageScript* meter = find(events, "meter");
    ASSERT_NE(meter, nullptr);
    // Above -60 dB: enough to tell sound from silence without tying the test to the level of the
    // starting sound.
    EXPECT_GT(meter->value()["peak"][0].get<long>(), -600) << "the note is heard";
    EXPECT_NE(find(events, "scope"), nullptr);
    EXPECT_EQ(find(events, "notes")->json, "[69]");
}

}  // namespace
}  // namespace velquorin
