// The idle pump: on every idle tick, tells the page what changed since it was last
// told, and sends the scope, spectrum and meter feeds.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "instance/instance.h"
#include "instance/json_text.h"

namespace velquorin {

namespace {

constexpr float kSpectrumFallOffDb = 1.5f;
constexpr float kQuietSpectrumDb = -119.5f;
constexpr float kSilentPeak = 1e-6f;
constexpr float kMeterFloorDb = -120.0f;
constexpr float kLevelCeilingDb = 1200.0f;  // keeps a broken signal's level an ordinary integer

// A 32-bit value as the 64-bit number the page receives: 0.3f is written 0.30000001192092896.
Json floatJson(float x) { return Json(static_cast<double>(x)); }

// Maps -1 to 1 onto -32767 to 32767, so 0.5 becomes 16384. NaN is replaced first because clamp
// would let it through and it has no integer value.
long scopeValue(float x) {
    if (std::isnan(x)) x = 0.0f;
    return std::lroundf(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

// Gives decibels in tenths: a level of 1 is 0 and 0.5 is -60. The small addend keeps the logarithm
// of 0 finite; the resulting -180 dB is then raised to the floor and sent as -1200.
long meterTenths(float level) {
    float db = 20.0f * std::log10(level + 1e-9f);
    if (!(db > kMeterFloorDb)) db = kMeterFloorDb;  // also NaN
    return std::lroundf(std::min(db, kLevelCeilingDb) * 10.0f);
}

// Comparing and remembering happen in one step, so a true result must be followed by a send or the
// page misses that change. Both arrays must have the same length N.
template <size_t N>
bool copyIfChanged(const std::string (&current)[N], std::string (&last)[N]) {
    if (std::equal(std::begin(current), std::end(current), std::begin(last))) return false;
    std::copy(std::begin(current), std::end(current), std::begin(last));
    return true;
}

template <size_t N>
std::string namesJson(const std::string (&names)[N]) {
    Json list = Json::array();
    for (const std::string& n : names) list.push_back(n);
    return dumpJson(list);
}

}  // namespace

// Retired objects are pruned whether or not a page is connected. Without a page the method returns
// before any comparison, so the remembered values stay as they are and the next connected tick
// sends whatever differs from them.
void Instance::pumpEvents() {
    pruneRetired();
    if (!uiConnected) return;

    // Wraps instead of overflowing after years of ticks; the parity still alternates.
    tickCount = static_cast<int32_t>(static_cast<uint32_t>(tickCount) + 1u);
    // Moves and the spectrum go out on even ticks only, at half the rate of the other feeds.
    const bool evenTick = tickCount % 2 == 0;

    Json params = Json::object();
    for (int32_t i = 0; i < kParamCount; ++i) {
        const double v = host->paramNormalized(i);
        // NaN on either side counts as a change.
        if (!(v == lastParamValues[i])) {
            lastParamValues[i] = v;
            params[kParamTable[i].id] = v;
        }
    }
    if (!params.empty()) sendEvent("params", dumpJson(params));

    if (showMoves && evenTick) {
        Json moves = Json::object();
        for (int32_t i = 0; i < kParamCount; ++i) {
            const float m = engine.modDisplay[i].load(std::memory_order_relaxed);
            // A negative value means there is nothing to show for that parameter. Rounding to
            // three decimals, 0.12345 to 0.123, keeps tiny jitter from changing the text compared
            // below.
            if (m >= 0.0f) moves[kParamTable[i].id] = floatJson(std::round(m * 1000.0f) / 1000.0f);
        }
        std::string text = dumpJson(moves);
        // When the last move ends, the text becomes an empty object. That differs from the
        // previous text, so it is sent once and the page can clear its display.
        if (text != lastMovesText) {
            lastMovesText = std::move(text);
            sendEvent("moves", lastMovesText);
        }
    }

    // The two halves are read one after the other; a change that falls between the reads is picked
    // up by the comparison on the next tick.
    const uint64_t low = activeNotesLow.load(std::memory_order_relaxed);
    const uint64_t high = activeNotesHigh.load(std::memory_order_relaxed);
    if (low != lastNotesLow || high != lastNotesHigh) {
        lastNotesLow = low;
        lastNotesHigh = high;
        Json notes = Json::array();
        // Notes 0 to 63 are bits of low and the rest bits of high. Note 69 is bit 5 of high, since
        // 69 & 63 is 5.
        for (int32_t n = 0; n < 128; ++n)
            if (((n < 64 ? low : high) >> (n & 63)) & 1u) notes.push_back(n);
        sendEvent("notes", dumpJson(notes));
    }

    if (copyIfChanged(tableNames, lastTableNames)) sendEvent("tables", namesJson(tableNames));
    if (copyIfChanged(sampleNames, lastSampleNames)) sendEvent("samples", namesJson(sampleNames));
    if (copyIfChanged(modTargetIds, lastModTargetIds)) sendEvent("mods", namesJson(modTargetIds));

    if (macrosText != lastMacrosText) {
        lastMacrosText = macrosText;
        // macrosText goes out as it stands and so must already be JSON, whereas the preset name
        // below is plain text that dumpJson has to quote.
        sendEvent("macros", macrosText);
    }

    if (presetName != lastPresetName) {
        lastPresetName = presetName;
        sendEvent("preset", dumpJson(Json(presetName)));
    }

    Json heads = Json::array();
    bool active = false;
    for (int32_t s = 0; s < kSourceSlots; ++s) {
        Json row = Json::array();
        // The clamp keeps a count outside the range from indexing past this source's row of
        // playheads.
        const int32_t count = std::clamp(playheadCounts[s].load(std::memory_order_relaxed), 0, kPlayheadsPerSource);
        for (int32_t k = 0; k < count; ++k) {
            const double p = static_cast<double>(playheads[s][k].load(std::memory_order_relaxed));
            row.push_back(std::round(p * 10000.0) / 10000.0);
        }
        active = active || count > 0;
        // Empty rows are added too, because a row's place in the list tells the page which source
        // it belongs to.
        heads.push_back(std::move(row));
    }
    // While playheads move, and once more when the last one has ended.
    if (active || lastPlayheadsActive) {
        lastPlayheadsActive = active;
        sendEvent("playheads", dumpJson(heads));
    }

    // Mode 1 shows the scope alone, and mode 2 the spectrum with the scope if asked for. In any
    // other mode neither ring is drained here, and a full FeedRing drops new values.
    switch (scopeMode.load(std::memory_order_relaxed)) {
        case 1:
            sendScope();
            break;
        case 2:
            if (scopeWithSpectrum.load(std::memory_order_relaxed)) sendScope();
            if (evenTick) sendSpectrum();
            break;
        default:
            break;
    }

    if (meterOn.load(std::memory_order_relaxed)) sendMeter();
}

// Drains the ring, slides the window left by the number of fresh points, puts those at its end and
// sends the whole window. With nothing drained the window is unchanged, so nothing is sent.
void Instance::sendScope() {
    // Only the newest window's worth of points can show, however many arrived.
    ScopePoint recent[kScopeWindowSize];
    int64_t drained = 0;
    ScopePoint p;
    while (scopeRing.pop(p)) recent[drained++ % kScopeWindowSize] = p;
    if (drained == 0) return;

    const int32_t fresh = static_cast<int32_t>(std::min<int64_t>(drained, kScopeWindowSize));
    const int32_t kept = kScopeWindowSize - fresh;
    // The ranges overlap, so this must be memmove. When a whole window of fresh points arrived,
    // kept is 0 and nothing moves.
    std::memmove(scopeWindowLeft, scopeWindowLeft + fresh, sizeof(float) * static_cast<size_t>(kept));
    std::memmove(scopeWindowRight, scopeWindowRight + fresh, sizeof(float) * static_cast<size_t>(kept));
    for (int32_t j = 0; j < fresh; ++j) {
        // Starts at the oldest point still held. With a window of 4 and points 0 to 5 drained,
        // recent holds 4, 5, 2, 3; the first index is (6 - 4 + 0) % 4 = 2, which is point 2.
        const ScopePoint& q = recent[(drained - fresh + j) % kScopeWindowSize];
        scopeWindowLeft[kept + j] = q.left;
        scopeWindowRight[kept + j] = q.right;
    }

    Json left = Json::array();
    Json right = Json::array();
    bool silent = true;
    for (int32_t k = 0; k < kScopeWindowSize; ++k) {
        const long l = scopeValue(scopeWindowLeft[k]);
        const long r = scopeValue(scopeWindowRight[k]);
        silent = silent && l == 0 && r == 0;
        left.push_back(l);
        right.push_back(r);
    }
    // The first silent window after sound is still sent, so the page draws the flat line; repeats
    // of it are held back.
    if (silent && lastScopeSilent) return;
    lastScopeSilent = silent;
    sendEvent("scope", dumpJson(Json{{"l", std::move(left)}, {"r", std::move(right)}}));
}

void Instance::sendSpectrum() {
    if (!spectrumAnalyzer) spectrumAnalyzer = std::make_unique<SpectrumAnalyzer>();
    float chunk[256];
    int count = 0;
    float x = 0.0f;
    while (spectrumRing.pop(x)) {
        chunk[count++] = x;
        if (count == 256) {
            spectrumAnalyzer->push(chunk, count);
            count = 0;
        }
    }
    // Passes on the remainder of fewer than 256 samples, so none wait for a later call. The count
    // is 0 when the ring was empty or gave an exact multiple of 256.
    spectrumAnalyzer->push(chunk, count);

    // The analysis runs on every call, so the display keeps falling toward what the
    // last 2048 samples hold even when no block arrived.
    double rate = host->sampleRate();
    if (!(rate > 0.0) || !std::isfinite(rate)) rate = engine.sampleRate;  // no usable rate from the host
    spectrumAnalyzer->analyze(static_cast<float>(rate), kSpectrumFallOffDb);

    Json db = Json::array();
    bool quiet = true;
    for (int32_t b = 0; b < kSpectrumBands; ++b) {
        const float level = spectrumAnalyzer->levels[b];
        // Levels travel as tenths of a decibel: -60.04 is sent as -600.
        db.push_back(std::lroundf(std::min(level, kLevelCeilingDb) * 10.0f));
        quiet = quiet && level <= kQuietSpectrumDb;
    }
    if (quiet && lastSpectrumSilent) return;
    lastSpectrumSilent = quiet;
    sendEvent("spectrum", dumpJson(Json{{"db", std::move(db)}}));
}

void Instance::sendMeter() {
    const MeterReading m = meterAccumulators.take();
    float rms[2] = {};
    for (int32_t c = 0; c < 2; ++c)
        rms[c] = m.frames >= 1 ? std::sqrt(m.sumSquares[c] / static_cast<float>(m.frames)) : 0.0f;
    // A peak of 1e-6 is -120 dB, the meter's floor. A NaN peak fails the comparison and so counts
    // as sound.
    const bool silent = m.peak[0] < kSilentPeak && m.peak[1] < kSilentPeak;
    if (silent && lastMeterSilent) return;
    lastMeterSilent = silent;
    sendEvent("meter", dumpJson(Json{{"peak", {meterTenths(m.peak[0]), meterTenths(m.peak[1])}},
                                     {"rms", {meterTenths(rms[0]), meterTenths(rms[1])}}}));
}

}  // namespace velquorin
