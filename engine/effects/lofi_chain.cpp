#include "engine/effects/lofi_chain.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/dsp/lcg.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"
#include "engine/dsp/saturation.h"

namespace velquorin {

namespace {
// The noise gates open once the level follower rises above this. Below it the
// follower's value is never heard: a louder input replaces it, a softer one keeps
// the gates shut.
constexpr float kGateOpens = 0.0005f;
// ... and are fully open this much above it.
constexpr float kGateSpan = 0.003f;

// How far the gates open at a follower level of level.
inline float gateOpening(float level) { return std::clamp((level - kGateOpens) / kGateSpan, 0.0f, 1.0f); }

// rationalTanh in four lanes, its limits beyond |u| = 3 as selects.
inline __m128 tanhLanes(__m128 u) {
    const __m128 u2 = _mm_mul_ps(u, u);
    const __m128 c = _mm_set1_ps(27.0f);
    const __m128 r = _mm_div_ps(_mm_mul_ps(u, _mm_add_ps(u2, c)), _mm_add_ps(_mm_mul_ps(_mm_set1_ps(9.0f), u2), c));
    const __m128 high = _mm_cmpgt_ps(u, _mm_set1_ps(3.0f));
    const __m128 low = _mm_cmplt_ps(u, _mm_set1_ps(-3.0f));
    const __m128 v = _mm_or_ps(_mm_and_ps(high, _mm_set1_ps(1.0f)), _mm_andnot_ps(high, r));
    return _mm_or_ps(_mm_and_ps(low, _mm_set1_ps(-1.0f)), _mm_andnot_ps(low, v));
}

// Whether each of the n (1..kChainBlock) values holds the bits of value.
bool allBitsOf(const float* values, int32_t n, float value) {
    const __m128i bits = _mm_castps_si128(_mm_set1_ps(value));
    __m128i differ = _mm_setzero_si128();
    int32_t j = 0;
    for (; j + 4 <= n; j += 4)
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_castps_si128(_mm_loadu_ps(values + j)), bits));
    bool same = _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) == 0xffff;
    for (; j < n; ++j) same &= std::bit_cast<uint32_t>(values[j]) == std::bit_cast<uint32_t>(value);
    return same;
}

float decay(double seconds, double rate) { return static_cast<float>(std::exp(-1.0 / (seconds * rate))); }

// The generator's jumps: k draws on from x the state is a[k] x + c[k] (modulo 2^32).
struct LcgJumps {
    uint32_t a[kChainBlock + 1];
    uint32_t c[kChainBlock + 1];
};

constexpr LcgJumps makeJumps() {
    LcgJumps j{};
    j.a[0] = 1u;
    j.c[0] = 0u;
    for (int32_t k = 1; k <= kChainBlock; ++k) {
        j.a[k] = j.a[k - 1] * 1664525u;
        j.c[k] = lcgNext(j.c[k - 1]);
    }
    return j;
}

constexpr LcgJumps kJumps = makeJumps();
static_assert(kJumps.a[2] * 7u + kJumps.c[2] == lcgNext2(7u), "two draws at once");

// Whether one of the n (1..kChainBlock) draws after state x lies below limit, four draws
// at a time: each lane jumps from x to its own draw.
bool anyDrawBelow(uint32_t x, int32_t n, uint32_t limit) {
    const __m128i state = _mm_set1_epi32(static_cast<int32_t>(x));
    // Unsigned order through the signed compare of SSE2.
    const __m128i bias = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
    const __m128i bound = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(limit)), bias);
    __m128i below = _mm_setzero_si128();
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kJumps.a + k + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kJumps.c + k + 1));
        // The low halves of the products of lanes 0 and 2, then of lanes 1 and 3.
        const __m128i even = _mm_shuffle_epi32(_mm_mul_epu32(state, a), _MM_SHUFFLE(0, 0, 2, 0));
        const __m128i odd = _mm_shuffle_epi32(_mm_mul_epu32(state, _mm_srli_epi64(a, 32)), _MM_SHUFFLE(0, 0, 2, 0));
        const __m128i draws = _mm_add_epi32(_mm_unpacklo_epi32(even, odd), c);
        below = _mm_or_si128(below, _mm_cmplt_epi32(_mm_xor_si128(draws, bias), bound));
    }
    bool any = _mm_movemask_epi8(below) != 0;
    for (; k < n; ++k) any = any || kJumps.a[k + 1] * x + kJumps.c[k + 1] < limit;
    return any;
}

// std::floor without the library call: floats of 2^23 and above are whole already.
float wholeBelow(float v) {
    if (!(std::fabs(v) < 8388608.0f)) return std::floor(v);
    const float t = static_cast<float>(static_cast<int32_t>(v));
    return t > v ? t - 1.0f : t;
}

// n steps of the crush clock (phase, take) by increment, with each sample's take into
// takes when Record; returns whether some sample takes.
template <bool Record>
bool runCrushClock(float& phase, bool& take, float increment, int32_t n, bool* takes) {
    float p = phase;
    bool t = take;
    bool any = false;
    if (increment > 0.0f && increment < 1.0f && p >= 0.0f && p < 1.0f) {
        // From [0, 1) by less than 1 the phase stays below 2: a take's whole part is 1,
        // and taking it off is exact. The clock then needs no branch.
        for (int32_t j = 0; j < n; ++j) {
            p += increment;
            t = p >= 1.0f;
            p -= t ? 1.0f : 0.0f;
            any |= t;
            if constexpr (Record) takes[j] = t;
        }
    } else {
        for (int32_t j = 0; j < n; ++j) {
            p += increment;
            t = p >= 1.0f;
            if (t) p -= wholeBelow(p);
            any |= t;
            if constexpr (Record) takes[j] = t;
        }
    }
    phase = p;
    take = t;
    return any;
}

// Delay swing in samples that bends the pitch by depth cents at rate Hz: a delay moving
// by A sin(2 pi f t) changes the pitch by a factor of up to 1 + 2 pi f A / rate.
float pitchSwing(float cents, float hz, float rate) {
    if (hz <= 0.0f) return 0.0f;
    return (std::exp2(cents / 1200.0f) - 1.0f) / (kTwoPi * hz) * rate;
}
}  // namespace

void LofiChain::prepare(float rate) {
    sampleRate = rate;
    const double sr = static_cast<double>(rate);
    smooth5ms = onePoleCoefficient(0.005, sr);
    smooth30ms = onePoleCoefficient(0.03, sr);
    followerRelease = decay(0.6, sr);
    dropoutRise = onePoleCoefficient(0.004, sr);
    dropoutFall = onePoleCoefficient(0.04, sr);
    burstDecay = decay(0.02, sr);
    const int32_t length = static_cast<int32_t>(std::ceil(sr / 4.0 + 4.0));
    for (int32_t c = 0; c < 2; ++c) {
        wowLines[c].prepare(length);
        flutterLines[c].prepare(length);
    }

    wowRandomPhase = wowRandomFrom = wowRandomTo = 0.0f;
    wowPhase = flutterPhase = 0.0f;
    wowDelay = flutterDelay = wowDelayTarget = flutterDelayTarget = 1.0f;
    wowMix = flutterMix = wowActive = flutterActive = 0.0f;
    wowSwing = flutterSwing = 0.0f;
    crushPhase = 1.0f;  // the first sample is taken
    crushTake = false;
    driveAmount = driveTarget = 0.0f;
    follower = hissFollow = vinylFollow = 0.0f;
    vhs = vhsTarget = 0.0f;
    dropoutDepth = dropoutSmoothed = dropoutBurst = 0.0f;
    dropoutCountdown = 0;
    crackleLevel = 0.0f;
    cracklePan = 0.5f;
    for (int32_t c = 0; c < 2; ++c) {
        crushHeld[c] = tapeLp[c] = hissState[c] = 0.0f;
        bumpIc1[c] = bumpIc2[c] = vhsHissState[c] = vhsLp[c] = dropoutLp[c] = 0.0f;
        crackleState[c] = noiseState1[c] = noiseState2[c] = wearLp[c] = wearHp[c] = 0.0f;
    }
    followerDone = false;
    silentWrites = 0;

    // The fixed filters; those that follow the drive and the wear are set at the next
    // set-up (NaN matches no setting).
    hissPole = poleFromFrequency(1500.0f, rate);
    bumpTan = std::tan(80.0f * kPi / rate);
    bumpA1 = 1.0f / (1.0f + bumpTan * (bumpTan + 1.4f));
    bumpA2 = bumpTan * bumpA1;
    bumpA3 = bumpTan * bumpA2;
    vhsHissPole = poleFromFrequency(5000.0f, rate);
    dropoutPole = poleFromFrequency(1800.0f, rate);
    noisePole2500 = poleFromFrequency(2500.0f, rate);
    noisePole40 = poleFromFrequency(40.0f, rate);
    poledDrive = poledWear = levelsBits = std::numeric_limits<float>::quiet_NaN();
}

void LofiChain::setParams(float wowDepth, float wowRate, bool randomWow, float flutterDepth, float flutterRate,
                          float crushBits, float crushRate, float crushMixAmount, float tapeDrive, float tapeHiss,
                          bool hissAlwaysOn, int32_t interval) {
    setSwing(wowDepth, wowRate, randomWow, flutterDepth, flutterRate, interval);
    setCrushAndTape(crushBits, crushRate, crushMixAmount, tapeDrive, tapeHiss, hissAlwaysOn);
}

void LofiChain::setSwing(float wowDepth, float wowRate, bool randomWow, float flutterDepth, float flutterRate,
                         int32_t interval) {
    const float dt = static_cast<float>(interval) / sampleRate;
    wowPhase += dt * wowRate;
    wowPhase -= wholeBelow(wowPhase);
    flutterPhase += dt * flutterRate;
    flutterPhase -= wholeBelow(flutterPhase);

    float wowValue = 0.0f;
    if (randomWow) {
        // Glide from one random value to the next along a smoothstep, one per wow period.
        wowRandomPhase += dt * wowRate;
        if (wowRandomPhase >= 1.0f) {
            wowRandomPhase -= std::floor(wowRandomPhase);
            wowRandomFrom = wowRandomTo;
            wowRng = lcgNext(wowRng);
            wowRandomTo = lcgBipolar(wowRng);
        }
        const float p = wowRandomPhase;
        wowValue = wowRandomFrom + (3.0f - 2.0f * p) * p * p * (wowRandomTo - wowRandomFrom);
    } else if (wowDepth > 0.0f || wowMix != 0.0f) {
        wowValue = std::sin(kTwoPi * wowPhase);
    }

    // An active unit swings by its depth. Switched off, it keeps its swing until its mix
    // has faded to nothing: pulling the delay back to one sample while the effect is
    // still heard would sweep the pitch.
    if (wowDepth > 0.0f)
        wowSwing = pitchSwing(wowDepth, wowRate, sampleRate);
    else if (wowMix == 0.0f)
        wowSwing = 0.0f;
    if (flutterDepth > 0.0f)
        flutterSwing = pitchSwing(flutterDepth, flutterRate, sampleRate);
    else if (flutterMix == 0.0f)
        flutterSwing = 0.0f;
    const float longest = 0.24f * sampleRate;
    wowDelayTarget = std::min((wowValue + 1.0f) * wowSwing + 1.0f, longest);
    const float flutterValue = flutterSwing != 0.0f ? std::sin(kTwoPi * flutterPhase) : 0.0f;
    flutterDelayTarget = std::min((flutterValue + 1.0f) * flutterSwing + 1.0f, longest);
    wowActive = wowDepth > 0.0f ? 1.0f : 0.0f;
    flutterActive = flutterDepth > 0.0f ? 1.0f : 0.0f;
}

void LofiChain::setCrushAndTape(float crushBits, float crushRate, float crushMixAmount, float tapeDrive,
                                float tapeHiss, bool hissAlwaysOn) {
    if (!(crushBits == levelsBits)) {
        levelsBits = crushBits;
        crushLevels = std::exp2(crushBits - 1.0f);
    }
    crushIncrement = crushRate / sampleRate;
    crushMix = crushMixAmount;

    drive = tapeDrive;
    driveTarget = std::min(1.0f, 8.0f * tapeDrive);
    if (!(tapeDrive == poledDrive)) {
        poledDrive = tapeDrive;
        preGain = 7.0f * tapeDrive + 1.0f;
        postGain = std::pow(preGain, -0.65f);
        tapePole = poleFromFrequency(std::min(20000.0f - 13000.0f * tapeDrive, 0.45f * sampleRate), sampleRate);
        vhsPole = poleFromFrequency(std::min(9000.0f - 4000.0f * tapeDrive, 0.45f * sampleRate), sampleRate);
    }
    hissAlways = hissAlwaysOn;
    hissLevel = 0.03f * tapeHiss * tapeHiss;
}

void LofiChain::setMachineAndVinyl(bool vhsMachine, float dropoutAmount, bool vinylAlwaysOn, float crackle,
                                   float noise, float wear) {
    vinylAlways = vinylAlwaysOn;
    vhsTarget = vhsMachine ? 1.0f : 0.0f;
    dropouts = dropoutAmount;
    dropoutRate = dropouts > 0.0f ? (1.9f * dropouts * dropouts + 0.1f) / sampleRate : 0.0f;
    crackleRate = crackle > 0.0f ? (70.0f * crackle * crackle + 2.0f) * (2.0f * wear + 1.0f) / sampleRate : 0.0f;
    crackleAmp = 0.12f * crackle;
    vinylNoiseLevel = 0.02f * noise * noise;
    if (!(wear == poledWear)) {
        poledWear = wear;
        wearLowPole =
            poleFromFrequency(std::min(16000.0f * std::pow(0.28125f, wear), 0.45f * sampleRate), sampleRate);
        wearHighPole = poleFromFrequency(25.0f * std::pow(7.2f, wear), sampleRate);
    }
}

void LofiChain::advance() {
    // While a mix is 0 nothing is heard from its line, so the delay may jump to its
    // target: switching the unit on then starts at the swing's current position.
    if (wowMix == 0.0f)
        wowDelay = wowDelayTarget;
    else
        wowDelay += (wowDelayTarget - wowDelay) * smooth5ms;
    if (flutterMix == 0.0f)
        flutterDelay = flutterDelayTarget;
    else
        flutterDelay += (flutterDelayTarget - flutterDelay) * smooth5ms;
    wowMix += (wowActive - wowMix) * smooth30ms;
    if (wowActive == 0.0f && wowMix < 1e-6f) wowMix = 0.0f;
    flutterMix += (flutterActive - flutterMix) * smooth30ms;
    if (flutterActive == 0.0f && flutterMix < 1e-6f) flutterMix = 0.0f;
    driveAmount += (driveTarget - driveAmount) * smooth30ms;
    vhs += (vhsTarget - vhs) * smooth30ms;
    if (vhsTarget == 0.0f && vhs < 1e-5f) vhs = 0.0f;

    // Dropouts: a new one may start only once the last has run out.
    if (dropoutRate > 0.0f) {
        dropoutRng = lcgNext(dropoutRng);
        if (dropoutCountdown <= 0 && lcgUnit(dropoutRng) < dropoutRate) {
            dropoutBurst = 1.0f;
            dropoutRng = lcgNext(dropoutRng);
            const float u2 = lcgUnit(dropoutRng);
            dropoutDepth = (0.5f * dropouts + 0.5f) * (0.6f * u2 + 0.3f);
            dropoutCountdown = static_cast<int32_t>((0.22f * u2 + 0.03f) * sampleRate);
        }
    }
    if (dropoutCountdown > 0)
        --dropoutCountdown;
    else
        dropoutDepth = 0.0f;
    if (dropoutDepth > dropoutSmoothed) {
        dropoutSmoothed += (dropoutDepth - dropoutSmoothed) * dropoutRise;
    } else {
        dropoutSmoothed += (dropoutDepth - dropoutSmoothed) * dropoutFall;
        if (dropoutDepth == 0.0f && dropoutSmoothed < 1e-6f) dropoutSmoothed = 0.0f;
    }
    dropoutBurst *= burstDecay;

    stepCrackle();

    crushPhase += crushIncrement;
    crushTake = crushPhase >= 1.0f;
    if (crushTake) crushPhase -= wholeBelow(crushPhase);

    followerDone = false;
}

bool LofiChain::smoothersHold() const {
    if (dropoutRate > 0.0f || dropoutCountdown > 0) return false;
    const float wd = wowMix == 0.0f ? wowDelayTarget : wowDelay + (wowDelayTarget - wowDelay) * smooth5ms;
    const float fd = flutterMix == 0.0f ? flutterDelayTarget
                                        : flutterDelay + (flutterDelayTarget - flutterDelay) * smooth5ms;
    float wm = wowMix + (wowActive - wowMix) * smooth30ms;
    if (wowActive == 0.0f && wm < 1e-6f) wm = 0.0f;
    float fm = flutterMix + (flutterActive - flutterMix) * smooth30ms;
    if (flutterActive == 0.0f && fm < 1e-6f) fm = 0.0f;
    const float da = driveAmount + (driveTarget - driveAmount) * smooth30ms;
    float v = vhs + (vhsTarget - vhs) * smooth30ms;
    if (vhsTarget == 0.0f && v < 1e-5f) v = 0.0f;
    // With no dropout running its depth is 0 and the smoothed depth falls toward it.
    float ds = dropoutSmoothed + (0.0f - dropoutSmoothed) * dropoutFall;
    if (ds < 1e-6f) ds = 0.0f;
    return wd == wowDelay && fd == flutterDelay && wm == wowMix && fm == flutterMix && da == driveAmount &&
           v == vhs && ds == dropoutSmoothed;
}

void LofiChain::advanceBlock(int32_t n, LofiTrack& t, uint32_t units) {
    t.followed = false;
    if (smoothersHold()) {
        // The smoothers stay where they are: only the burst's fall, the crackle and the
        // crush clock move from sample to sample. Only what the units that run read of
        // them is written down.
        dropoutDepth = 0.0f;
        t.anyWow = wowMix != 0.0f;
        t.anyFlutter = flutterMix != 0.0f;
        t.anyVhs = vhs > 0.0f;
        t.anyDropout = dropoutSmoothed > 0.0f;
        t.anyDrive = driveAmount != 0.0f;
        if ((units & Wow) != 0 && t.anyWow) {
            std::fill(t.wowDelay, t.wowDelay + n, wowDelay);
            std::fill(t.wowMix, t.wowMix + n, wowMix);
        }
        if ((units & Flutter) != 0 && t.anyFlutter) {
            std::fill(t.flutterDelay, t.flutterDelay + n, flutterDelay);
            std::fill(t.flutterMix, t.flutterMix + n, flutterMix);
        }
        // The cassette without dropouts reads only the drive, and that only while it is
        // not 0.
        const bool tapeReads = (units & Tape) != 0 && (t.anyDrive || !cassetteOnly(t));
        const bool burstReads = (units & Tape) != 0 && !cassetteOnly(t);
        if (tapeReads) {
            std::fill(t.driveAmount, t.driveAmount + n, driveAmount);
            std::fill(t.vhs, t.vhs + n, vhs);
            std::fill(t.dropoutSmoothed, t.dropoutSmoothed + n, dropoutSmoothed);
        }
        float burst = dropoutBurst;
        // A burst that has fallen to 0 stays there.
        const bool falling = burst != 0.0f;
        if (!falling && burstReads) std::fill(t.dropoutBurst, t.dropoutBurst + kChainBlock, 0.0f);
        for (int32_t j = 0; j < n && falling; ++j) {
            burst *= burstDecay;
            if (burstReads) t.dropoutBurst[j] = burst;
        }
        dropoutBurst = burst;
        const bool crackleReads = (units & Vinyl) != 0;
        if (drawWithoutClicks(n)) {
            // The level falls as it does between clicks; the pan stays.
            float level = crackleLevel;
            if (crackleReads) {
                int32_t j = 0;
                for (; j < n && level != 0.0f; ++j) t.crackleLevel[j] = level = crackleFall(level);
                std::fill(t.crackleLevel + j, t.crackleLevel + n, 0.0f);
                std::fill(t.cracklePan, t.cracklePan + n, cracklePan);
            } else {
                for (int32_t j = 0; j < n && level != 0.0f; ++j) level = crackleFall(level);
            }
            crackleLevel = level;
        } else if (crackleReads) {
            // The generator and the level in locals, so that they stay in registers.
            uint32_t random = crackleRng;
            float level = crackleLevel;
            for (int32_t j = 0; j < n; ++j) {
                level = nextCrackle(random, level);
                t.crackleLevel[j] = level;
                t.cracklePan[j] = cracklePan;
            }
            crackleRng = random;
            crackleLevel = level;
        } else {
            stepCrackle(n);
        }
        if ((units & Crush) != 0)
            t.anyTake = runCrushClock<true>(crushPhase, crushTake, crushIncrement, n, t.crushTake);
        else
            t.anyTake = runCrushClock<false>(crushPhase, crushTake, crushIncrement, n, nullptr);
        followerDone = false;
        return;
    }
    t.anyWow = t.anyFlutter = t.anyTake = t.anyVhs = t.anyDropout = t.anyDrive = false;
    for (int32_t j = 0; j < n; ++j) {
        advance();
        t.wowDelay[j] = wowDelay;
        t.flutterDelay[j] = flutterDelay;
        t.wowMix[j] = wowMix;
        t.flutterMix[j] = flutterMix;
        t.driveAmount[j] = driveAmount;
        t.vhs[j] = vhs;
        t.dropoutSmoothed[j] = dropoutSmoothed;
        t.dropoutBurst[j] = dropoutBurst;
        t.crackleLevel[j] = crackleLevel;
        t.cracklePan[j] = cracklePan;
        t.crushTake[j] = crushTake;
        t.anyWow = t.anyWow || wowMix != 0.0f;
        t.anyFlutter = t.anyFlutter || flutterMix != 0.0f;
        t.anyTake = t.anyTake || crushTake;
        t.anyVhs = t.anyVhs || vhs > 0.0f;
        t.anyDropout = t.anyDropout || dropoutSmoothed > 0.0f;
        t.anyDrive = t.anyDrive || driveAmount != 0.0f;
    }
}

void LofiChain::stepCrackle() {
    // Crackle: rare clicks of random level, length and position.
    if (crackleRate > 0.0f) {
        crackleRng = lcgNext(crackleRng);
        if (lcgUnit(crackleRng) < crackleRate) startClick();
    }
    crackleLevel = crackleFall(crackleLevel);
}

void LofiChain::stepCrackle(int32_t n) {
    // The generator and the level in locals, so that they stay in registers.
    uint32_t random = crackleRng;
    float level = crackleLevel;
    for (int32_t j = 0; j < n; ++j) {
        level = nextCrackle(random, level);
    }
    crackleRng = random;
    crackleLevel = level;
}

float LofiChain::nextCrackle(uint32_t& random, float level) {
    if (crackleRate > 0.0f) {
        random = lcgNext(random);
        if (lcgUnit(random) < crackleRate) {
            crackleRng = random;
            startClick();
            random = crackleRng;
            level = crackleLevel;
        }
    }
    return crackleFall(level);
}

bool LofiChain::drawWithoutClicks(int32_t n) {
    if (n > kChainBlock) return false;
    // With no rate nothing is drawn.
    if (!(crackleRate > 0.0f)) return true;
    // lcgUnit(x) < crackleRate exactly when x >> 8, a whole number, lies below
    // crackleRate * 2^24: when x lies below that bound rounded up, times 256.
    const float units = crackleRate * 16777216.0f;
    if (!(units < 16777215.0f)) return false;
    uint32_t whole = static_cast<uint32_t>(units);
    if (static_cast<float>(whole) < units) ++whole;
    if (anyDrawBelow(crackleRng, n, whole << 8)) return false;
    crackleRng = kJumps.a[n] * crackleRng + kJumps.c[n];
    return true;
}

void LofiChain::startClick() {
    crackleRng = lcgNext(crackleRng);
    const float u2 = lcgUnit(crackleRng);
    crackleRng = lcgNext(crackleRng);
    const float u3 = lcgUnit(crackleRng);
    crackleLevel = (0.85f * u2 * u2 * u2 + 0.15f) * crackleAmp;
    crackleDecay = decay(0.0025 * u2 + 0.0005, sampleRate);
    cracklePan = 0.5f + 0.4f * (u3 - 0.5f);
}

bool LofiChain::quiet() const {
    return wowMix == 0.0f && wowActive == 0.0f && flutterMix == 0.0f && flutterActive == 0.0f && crushMix == 0.0f &&
           driveAmount == 0.0f && driveTarget == 0.0f && vhs == 0.0f && vhsTarget == 0.0f && dropoutRate == 0.0f &&
           dropoutCountdown <= 0 && dropoutSmoothed == 0.0f && follower < kGateOpens && hissFollow == 0.0f &&
           !hissAlways && vinylFollow == 0.0f && !vinylAlways && tapeLp[0] == 0.0f && tapeLp[1] == 0.0f;
}

void LofiChain::restHiss(int32_t n) {
    // Both channels' generators and filters in lanes 0 and 2, where the 32-bit multiply
    // of SSE2 keeps the low half of each product (the generator's arithmetic modulo 2^32).
    __m128i random = _mm_setr_epi32(static_cast<int32_t>(hissRng[0]), 0, static_cast<int32_t>(hissRng[1]), 0);
    __m128 state = _mm_setr_ps(hissState[0], 0.0f, hissState[1], 0.0f);
    const __m128i multiplier = _mm_set1_epi32(1664525);
    const __m128i increment = _mm_set1_epi32(1013904223);
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    const __m128 pole = _mm_set1_ps(hissPole);
    for (int32_t j = 0; j < n; ++j) {
        random = _mm_add_epi32(_mm_mul_epu32(random, multiplier), increment);
        const __m128 noise = _mm_mul_ps(_mm_cvtepi32_ps(random), scale);
        state = _mm_add_ps(noise, _mm_mul_ps(_mm_sub_ps(state, noise), pole));
    }
    alignas(16) int32_t states[4];
    alignas(16) float values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(states), random);
    _mm_store_ps(values, state);
    for (int32_t c = 0; c < 2; ++c) {
        hissRng[c] = static_cast<uint32_t>(states[2 * c]);
        hissState[c] = values[2 * c];
    }
}

void LofiChain::restQuiet(int32_t n) {
    wowDelay = wowDelayTarget;
    flutterDelay = flutterDelayTarget;
    dropoutDepth = 0.0f;
    // A follower or a burst that has fallen to 0 stays there.
    if (follower != 0.0f) {
        float fall = follower;
        for (int32_t j = 0; j < n; ++j) fall *= followerRelease;
        follower = fall;
    }
    if (dropoutBurst != 0.0f) {
        float burst = dropoutBurst;
        for (int32_t j = 0; j < n; ++j) burst *= burstDecay;
        dropoutBurst = burst;
    }
    const bool took = runCrushClock<false>(crushPhase, crushTake, crushIncrement, n, nullptr);
    // Crackle is heard only through vinyl, but its clicks are drawn all the time.
    if (drawWithoutClicks(n)) {
        float level = crackleLevel;
        for (int32_t j = 0; j < n && level != 0.0f; ++j) level = crackleFall(level);
        crackleLevel = level;
    } else {
        stepCrackle(n);
    }
    // Lines that hold nothing but silence read the same wherever they are written next.
    const bool writeLines = silentWrites < wowLines[0].size();
    if (writeLines) silentWrites = std::min(silentWrites + n, wowLines[0].size());
    for (int32_t c = 0; c < 2; ++c) {
        // Silence quantises to silence; the tape's filters stay at rest; the hiss filter
        // runs on its noise, which is not heard while its gate is closed.
        if (took) crushHeld[c] = 0.0f;
        dropoutLp[c] = 0.0f;
        if (writeLines) {
            wowLines[c].writeSilence(n);
            flutterLines[c].writeSilence(n);
        }
    }
    restHiss(n);
    followerDone = true;
}

inline float LofiChain::followLevel(float left, float right, float& level) const {
    const float in = std::max(std::fabs(left), std::fabs(right));
    level = in > level ? in : level * followerRelease;
    return gateOpening(level);
}

inline void LofiChain::gateStep(float gate, bool always, float& value) const {
    value += ((always ? 1.0f : gate) - value) * smooth30ms;
    if (!always && gate <= 0.0f && value < 1e-5f) value = 0.0f;
}

inline void LofiChain::followStep(float left, float right, float& level, float& hiss, float& vinyl) const {
    const float gate = followLevel(left, right, level);
    gateStep(gate, hissAlways, hiss);
    gateStep(gate, vinylAlways, vinyl);
}

void LofiChain::follow(float left, float right) { followStep(left, right, follower, hissFollow, vinylFollow); }

void LofiChain::run(float& left, float& right, uint32_t flags) {
    if ((flags & (Tape | Vinyl)) != 0 && !followerDone) {
        followerDone = true;
        follow(left, right);
    }

    if ((flags & (Wow | Flutter)) != 0) silentWrites = 0;
    float* io[2] = {&left, &right};
    for (int32_t c = 0; c < 2; ++c) {
        float x = *io[c];
        if ((flags & Wow) != 0) {
            wowLines[c].write(x);
            if (wowMix != 0.0f) x += (wowLines[c].read(wowDelay) - x) * wowMix;
        }
        if ((flags & Flutter) != 0) {
            flutterLines[c].write(x);
            if (flutterMix != 0.0f) x += (flutterLines[c].read(flutterDelay) - x) * flutterMix;
        }
        if ((flags & Crush) != 0) {
            if (crushTake) crushHeld[c] = wholeBelow(x * crushLevels + 0.5f) / crushLevels;
            x += (crushHeld[c] - x) * crushMix;
        }
        if ((flags & Tape) != 0) x = tape(x, c, vhs, driveAmount, dropoutSmoothed, dropoutBurst, hissFollow);
        if ((flags & Vinyl) != 0) x = vinyl(x, c, crackleLevel, cracklePan, vinylFollow);
        *io[c] = x;
    }
}

void LofiChain::followBlock(const float* left, const float* right, int32_t n, LofiTrack& t) {
    // The follower sample by sample: it alone carries a value from one sample to the next
    // that depends on the signal.
    float in[kChainBlock];
    for (int32_t j = 0; j < n; ++j) in[j] = std::max(std::fabs(left[j]), std::fabs(right[j]));
    float levels[kChainBlock];
    const float in0 = std::max(std::fabs(left[0]), std::fabs(right[0]));
    float level = in0 > follower ? in0 : follower * followerRelease;
    const float firstLevel = level;
    levels[0] = level;
    for (int32_t j = 1; j < n; ++j) {
        level = in[j] > level ? in[j] : level * followerRelease;
        levels[j] = level;
    }
    follower = level;

    // The gates' openings four at a time, clamped as std::clamp does (NaN passes).
    float gates[kChainBlock];
    const __m128 opens = _mm_set1_ps(kGateOpens);
    const __m128 span = _mm_set1_ps(kGateSpan);
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 g = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(levels + j), opens), span);
        _mm_storeu_ps(gates + j, _mm_max_ps(_mm_setzero_ps(), _mm_min_ps(_mm_set1_ps(1.0f), g)));
    }
    for (; j < n; ++j) gates[j] = gateOpening(levels[j]);

    float hiss = hissFollow;
    float vinyl = vinylFollow;
    // An opening that holds through the block, with gates it no longer moves (fully open
    // on a loud signal, shut on silence), leaves them where they are.
    const float first = gateOpening(firstLevel);
    bool holds = allBitsOf(gates, n, first);
    if (holds) {
        float h = hiss, v = vinyl;
        gateStep(first, hissAlways, h);
        gateStep(first, vinylAlways, v);
        holds = std::memcmp(&h, &hiss, sizeof h) == 0 && std::memcmp(&v, &vinyl, sizeof v) == 0;
    }
    if (holds) {
        std::fill(t.hissFollow, t.hissFollow + kChainBlock, hiss);
        std::fill(t.vinylFollow, t.vinylFollow + kChainBlock, vinyl);
    } else if (hissAlways == vinylAlways && std::memcmp(&hiss, &vinyl, sizeof hiss) == 0) {
        // Two gates that start alike and follow alike stay alike: one is computed.
        for (j = 0; j < n; ++j) {
            gateStep(gates[j], hissAlways, hiss);
            t.hissFollow[j] = hiss;
            t.vinylFollow[j] = hiss;
        }
        vinyl = hiss;
    } else {
        for (j = 0; j < n; ++j) {
            gateStep(gates[j], hissAlways, hiss);
            gateStep(gates[j], vinylAlways, vinyl);
            t.hissFollow[j] = hiss;
            t.vinylFollow[j] = vinyl;
        }
    }
    hissFollow = hiss;
    vinylFollow = vinyl;
    t.followed = true;
    followerDone = true;
}

void LofiChain::processBlock(float* left, float* right, int32_t n, uint32_t flags, LofiTrack& t) {
    if (flags == 0) return;
    if ((flags & (Tape | Vinyl)) != 0 && !t.followed) followBlock(left, right, n, t);
    if ((flags & (Wow | Flutter)) != 0) silentWrites = 0;
    float* io[2] = {left, right};
    // Channel by channel and unit by unit (tape and vinyl after both channels' other
    // units): every unit's state is its channel's own, and what the units share moved in
    // advanceBlock.
    for (int32_t c = 0; c < 2; ++c) {
        float* x = io[c];
        if ((flags & Wow) != 0) {
            DelayLine& line = wowLines[c];
            if (!t.anyWow) line.writeBlock(x, n);
            for (int32_t j = 0; j < n && t.anyWow; ++j) {
                line.write(x[j]);
                if (t.anyWow && t.wowMix[j] != 0.0f) x[j] += (line.read(t.wowDelay[j]) - x[j]) * t.wowMix[j];
            }
        }
        if ((flags & Flutter) != 0) {
            DelayLine& line = flutterLines[c];
            if (!t.anyFlutter) line.writeBlock(x, n);
            for (int32_t j = 0; j < n && t.anyFlutter; ++j) {
                line.write(x[j]);
                if (t.anyFlutter && t.flutterMix[j] != 0.0f)
                    x[j] += (line.read(t.flutterDelay[j]) - x[j]) * t.flutterMix[j];
            }
        }
        if ((flags & Crush) != 0 && t.anyTake) {
            if (crushMix != 0.0f) {
                float held = crushHeld[c];
                for (int32_t j = 0; j < n; ++j) {
                    if (t.crushTake[j]) held = wholeBelow(x[j] * crushLevels + 0.5f) / crushLevels;
                    x[j] += (held - x[j]) * crushMix;
                }
                crushHeld[c] = held;
            } else {
                // At a mix of 0 the signal passes as it is; only the last sample taken is kept.
                int32_t last = n - 1;
                while (!t.crushTake[last]) --last;
                crushHeld[c] = wholeBelow(x[last] * crushLevels + 0.5f) / crushLevels;
            }
        } else if ((flags & Crush) != 0 && crushMix != 0.0f) {
            const float held = crushHeld[c];
            for (int32_t j = 0; j < n; ++j) x[j] += (held - x[j]) * crushMix;
        }
    }
    if ((flags & Tape) != 0) tapeBlock(left, right, n, t);
    for (int32_t c = 0; c < 2 && (flags & Vinyl) != 0; ++c) vinylBlock(io[c], c, n, t);
    // The cassette's hiss at a level of 0 is not heard: its generators and filters, which
    // nothing else reads, run for both channels at once.
    if ((flags & Tape) != 0 && cassetteOnly(t) && hissLevel == 0.0f) restHiss(n);
}

void LofiChain::tapeBlock(float* left, float* right, int32_t n, const LofiTrack& t) {
    float* io[2] = {left, right};
    if (!cassetteOnly(t)) {
        for (int32_t c = 0; c < 2; ++c) {
            float* xs = io[c];
            for (int32_t j = 0; j < n; ++j)
                xs[j] = tape(xs[j], c, t.vhs[j], t.driveAmount[j], t.dropoutSmoothed[j], t.dropoutBurst[j],
                             t.hissFollow[j]);
        }
        return;
    }
    // Without the VHS machine and dropouts: saturation with its low-pass, then the hiss.
    // A right channel that meets the left one's samples with the left one's filter state
    // comes out as the left one does (a mono signal).
    const bool alike = std::memcmp(&tapeLp[0], &tapeLp[1], sizeof(float)) == 0 &&
                       std::memcmp(left, right, sizeof(float) * static_cast<std::size_t>(n)) == 0;
    saturateBlock(left, 0, n, t);
    if (alike) {
        tapeLp[1] = tapeLp[0];
        if (t.anyDrive) std::copy(left, left + n, right);
    } else {
        saturateBlock(right, 1, n, t);
    }
    for (int32_t c = 0; c < 2; ++c) dropoutLp[c] = io[c][n - 1];
    if (hissLevel == 0.0f) return;  // the unheard hiss runs after both channels
    for (int32_t c = 0; c < 2; ++c) {
        float* xs = io[c];
        uint32_t states[kChainBlock];
        uint32_t random = hissRng[c];
        for (int32_t j = 0; j < n; ++j) {
            random = lcgNext(random);
            states[j] = random;
        }
        hissRng[c] = random;
        float noise[kChainBlock];
        for (int32_t j = 0; j < n; ++j) noise[j] = lcgBipolar(states[j]);
        float hs = hissState[c];
        float h[kChainBlock];
        for (int32_t j = 0; j < n; ++j) {
            hs = noise[j] + (hs - noise[j]) * hissPole;
            h[j] = hs;
        }
        hissState[c] = hs;
        for (int32_t j = 0; j < n; ++j) xs[j] += (noise[j] - 0.7f * h[j]) * hissLevel * t.hissFollow[j];
        dropoutLp[c] = xs[n - 1];
    }
}

void LofiChain::saturateBlock(float* xs, int32_t c, int32_t n, const LofiTrack& t) {
    // The low-pass's recurrence runs apart from the saturation around it, which then runs
    // over the whole block at once, with the state in a local so that it stays in a register.
    float driven[kChainBlock];
    int32_t j0 = 0;
    for (; j0 + 4 <= n; j0 += 4)
        _mm_storeu_ps(driven + j0, _mm_mul_ps(tanhLanes(_mm_mul_ps(_mm_loadu_ps(xs + j0), _mm_set1_ps(preGain))),
                                              _mm_set1_ps(postGain)));
    for (; j0 < n; ++j0) driven[j0] = rationalTanh(xs[j0] * preGain) * postGain;
    float lp = tapeLp[c];
    const float p = tapePole;
    if (!t.anyDrive) {
        // At a drive of 0 the saturation only keeps its filter going.
        for (int32_t j = 0; j < n; ++j) lp = driven[j] + (lp - driven[j]) * p;
        tapeLp[c] = lp;
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        lp = driven[j] + (lp - driven[j]) * p;
        driven[j] = lp;
    }
    tapeLp[c] = lp;
    for (int32_t j = 0; j < n; ++j) xs[j] += (driven[j] - xs[j]) * t.driveAmount[j];
}

void LofiChain::vinylBlock(float* xs, int32_t c, int32_t n, const LofiTrack& t) {
    for (int32_t j = 0; j < n; ++j) xs[j] = vinyl(xs[j], c, t.crackleLevel[j], t.cracklePan[j], t.vinylFollow[j]);
}

float LofiChain::tape(float x, int32_t c, float vhs, float driveAmount, float dropoutSmoothed, float dropoutBurst,
                      float hissFollow) {
    // Saturation (a rational tanh) through a low-pass that darkens with the drive.
    const float sat = rationalTanh(x * preGain);
    float p = tapePole;
    if (vhs > 0.0f && vhsPole > p) p += (vhsPole - p) * vhs;
    const float driven = sat * postGain;
    tapeLp[c] = driven + (tapeLp[c] - driven) * p;
    x += (tapeLp[c] - x) * driveAmount;

    if (vhs > 0.0f) {
        vhsLp[c] = x + (vhsLp[c] - x) * vhsPole;
        x += (vhsLp[c] - x) * vhs * driveAmount;
        // Head bump: a state-variable band-pass around 40 Hz.
        const float t = x - bumpIc2[c];
        const float bp = bumpA1 * bumpIc1[c] + bumpA2 * t;
        const float lp = bumpIc2[c] + bumpA2 * bumpIc1[c] + bumpA3 * t;
        bumpIc1[c] = 2.0f * bp - bumpIc1[c];
        bumpIc2[c] = 2.0f * lp - bumpIc2[c];
        x += bp * 1.4f * 0.33f * vhs * driveAmount;
    }

    // Hiss: white noise with its lows taken down; VHS makes it darker.
    hissRng[c] = lcgNext(hissRng[c]);
    const float n = lcgBipolar(hissRng[c]);
    hissState[c] = n + (hissState[c] - n) * hissPole;
    float h = n - 0.7f * hissState[c];
    if (vhs > 0.0f) {
        vhsHissState[c] = h + (vhsHissState[c] - h) * vhsHissPole;
        h += (1.6f * vhsHissState[c] - h) * vhs;
    }
    x += h * hissLevel * hissFollow;

    if (dropoutSmoothed > 0.0f) {
        dropoutLp[c] = x + (dropoutLp[c] - x) * dropoutPole;
        x = (x + (dropoutLp[c] - x) * dropoutSmoothed) * (1.0f - dropoutSmoothed);
        if (vhs > 0.0f) x += n * dropoutBurst * 0.04f * dropouts * vhs;
    } else {
        dropoutLp[c] = x;
    }
    return x;
}

float LofiChain::vinyl(float x, int32_t c, float crackleLevel, float cracklePan, float vinylFollow) {
    vinylRng[c] = lcgNext(vinylRng[c]);
    const float n = lcgBipolar(vinylRng[c]);
    // Worn records lose both ends of the band.
    wearLp[c] = x + (wearLp[c] - x) * wearLowPole;
    wearHp[c] = wearLp[c] + (wearHp[c] - wearLp[c]) * wearHighPole;
    float y = wearLp[c] - wearHp[c];
    noiseState1[c] = n + (noiseState1[c] - n) * noisePole2500;
    noiseState2[c] = n + (noiseState2[c] - n) * noisePole40;
    y += (6.0f * noiseState2[c] + 1.5f * noiseState1[c]) * vinylNoiseLevel * vinylFollow;
    crackleState[c] = n + (crackleState[c] - n) * 0.35f;
    y += crackleState[c] * crackleLevel * (c == 0 ? 1.0f - cracklePan : cracklePan) * 2.0f * vinylFollow;
    return y;
}

}  // namespace velquorin
