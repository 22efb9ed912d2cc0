#include "engine/sources/resonator/exciter.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/lcg.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

constexpr int32_t kCountLimit = 1 << 30;

// driveBlockOf's kind for a resonator fed by another source (or by nothing).
constexpr int32_t kFromInput = -1;

// The exciter's fields of a Resonator, copied out for a block so that they stay in
// registers: the block's output stores cannot be taken for writes to them.
struct ExciterState {
    uint32_t rng;
    int32_t envStage;
    float envLevel;
    float colourState;
    float particleState;
    int32_t count;
    float blowTarget;
    float blowLevel;
    int32_t blowCountdown;

    explicit ExciterState(const Resonator& r)
        : rng(r.rng),
          envStage(r.envStage),
          envLevel(r.envLevel),
          colourState(r.colourState),
          particleState(r.particleState),
          count(r.count),
          blowTarget(r.blowTarget),
          blowLevel(r.blowLevel),
          blowCountdown(r.blowCountdown) {}

    void storeTo(Resonator& r) const {
        r.rng = rng;
        r.envStage = envStage;
        r.envLevel = envLevel;
        r.colourState = colourState;
        r.particleState = particleState;
        r.count = count;
        r.blowTarget = blowTarget;
        r.blowLevel = blowLevel;
        r.blowCountdown = blowCountdown;
    }
};

// The steps below run on a Resonator (one sample) or an ExciterState (a block).

// The next exciter random value, -1..1.
template <class S>
inline float nextRandom(S& r) {
    r.rng = lcgNext(r.rng);
    return lcgBipolar(r.rng);
}

template <class S>
inline float colourFilter(S& r, const ResonatorParams& p, float x) {
    r.colourState += (x - r.colourState) * p.colourCoef;
    return r.colourState;
}

template <class S>
inline void envelopeStep(S& r, const ResonatorParams& p, bool gate) {
    switch (r.envStage) {
        case 0:
            r.envLevel += p.attackRate;
            if (r.envLevel >= 1.0f) {
                r.envLevel = 1.0f;
                r.envStage = 1;
            }
            if (!gate) r.envStage = 2;
            break;
        case 1:
            r.envLevel = p.sustain + (r.envLevel - p.sustain) * p.decayCoef;
            if (!gate) r.envStage = 2;
            break;
        default:
            r.envLevel *= p.releaseCoef;
            break;
    }
}

// The mallet's raised-cosine pulse of area 1, width samples long, at sample count.
inline float malletPulseAt(int32_t count, float width) {
    const float n = static_cast<float>(count);
    return n < width ? (1.0f - std::cos(kTwoPi * n / width)) / width : 0.0f;
}

// The mallet pulse over n samples from sample count on, from the design's record when a
// voice struck at the same time asked for it already; null once the pulse has passed.
const float* malletPulseBlock(const ResonatorParams& p, int32_t count, int32_t n) {
    static_assert(sizeof(ResonatorParams::MalletPulse::values) / sizeof(float) >= kResonatorBlockMax);
    const float width = std::max(2.0f, p.malletWidth);
    if (!(static_cast<float>(count) < width)) return nullptr;  // counts only rise
    ResonatorParams::MalletPulse& pulse = p.malletPulse;
    if (pulse.from != count || pulse.width != width || pulse.length < n) {
        for (int32_t j = 0; j < n; ++j) pulse.values[j] = malletPulseAt(count + j, width);
        pulse.from = count;
        pulse.width = width;
        pulse.length = n;
    }
    return pulse.values;
}

// Random draws: an exciter draws only the values it uses in that sample, in the order
// written here (Impulse, Mallet and Bow draw nothing; Pluck draws only during its burst;
// Blow draws a due breath target before its noise value; Particle draws its size only
// when a particle fires).
template <int32_t Kind, class S>
inline float driveOf(S& r, const ResonatorParams& p, float increment) {
    float d = 0.0f;
    if constexpr (Kind == kExciterImpulse) {
        d = colourFilter(r, p, r.count == 0 ? 1.0f : 0.0f);
    } else if constexpr (Kind == kExciterNoise) {
        d = colourFilter(r, p, nextRandom(r)) * r.envLevel;
    } else if constexpr (Kind == kExciterMallet) {
        d = malletPulseAt(r.count, std::max(2.0f, p.malletWidth));
    } else if constexpr (Kind == kExciterPluck) {
        // A burst of noise one pitch period long.
        float period = increment > 1e-4f ? 1.0f / increment : 4096.0f;
        period = std::clamp(period, 4.0f, 4096.0f);
        const float x = static_cast<float>(r.count) < period ? nextRandom(r) : 0.0f;
        d = colourFilter(r, p, x) * 2.0f / std::sqrt(period);
    } else if constexpr (Kind == kExciterBlow) {
        r.blowCountdown -= 1;
        if (r.blowCountdown <= 0) {
            r.rng = lcgNext(r.rng);
            r.blowCountdown = static_cast<int32_t>(r.rng >> 22) + 2000;
            r.blowTarget = lcgBipolar(r.rng) * 0.5f + 0.5f;
        }
        r.blowLevel += (r.blowTarget - r.blowLevel) * 0.0008f;
        d = (0.6f * r.blowLevel + 0.6f) * colourFilter(r, p, nextRandom(r)) * r.envLevel;
    } else if constexpr (Kind == kExciterParticle) {
        float particle = 0.0f;
        if (nextRandom(r) * 0.5f + 0.5f < p.particleRate) {
            const float sign = nextRandom(r) > 0.0f ? 1.0f : -1.0f;
            const float size = 0.4f + 0.6f * (nextRandom(r) * 0.5f + 0.5f);
            particle = sign * size;
        }
        r.particleState += (particle - r.particleState) * 0.35f;
        d = r.particleState * r.envLevel;
    }
    if (r.count < kCountLimit) r.count += 1;
    return d * kExciterGains[p.exciter];
}

// A block of the internal exciter Kind, or of an input source's drive (kFromInput).
template <int32_t Kind>
void driveBlockOf(Resonator& r, const ResonatorParams& p, const float* input, bool gate, float increment,
                  float* drive, int32_t n) {
    ExciterState s(r);
    const bool envelopeOn = p.envelopeOn;
    if constexpr (Kind == kExciterMallet) {
        // The pulse depends on the count alone; once it has passed, the drive is silence.
        const float* pulse = malletPulseBlock(p, r.count, n);
        if (pulse == nullptr) {
            std::fill(drive, drive + n, 0.0f);
        } else {
            const float gain = kExciterGains[p.exciter];
            for (int32_t j = 0; j < n; ++j) drive[j] = pulse[j] * gain;
        }
        // n single steps of the saturating count.
        if (r.count < kCountLimit) r.count = std::min(kCountLimit, r.count + n);
        if (envelopeOn) {
            for (int32_t j = 0; j < n; ++j) envelopeStep(s, p, gate);
            r.envStage = s.envStage;
            r.envLevel = s.envLevel;
        }
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        if (envelopeOn) envelopeStep(s, p, gate);
        if constexpr (Kind != kFromInput) {
            drive[j] = driveOf<Kind>(s, p, increment);
        } else if (p.input >= 0) {
            const float x = input != nullptr ? input[j] : 0.0f;
            drive[j] = (p.inputGate ? x * s.envLevel : x) * 0.05f;
        } else {
            drive[j] = 0.0f;
        }
    }
    s.storeTo(r);
}

}  // namespace

float exciterColourCoef(int32_t exciter, float colour, float sampleRate) {
    float base = 200.0f;
    float e = colour;
    if (exciter == kExciterBlow) {
        base = 300.0f;
        e = 0.6f * colour + 0.25f;
    } else if (exciter == kExciterImpulse) {
        base = 1000.0f;
    }
    const float fc = base * std::pow(0.45f * sampleRate / base, e);
    return 1.0f - poleFromFrequency(fc, sampleRate);
}

void Exciter::advanceEnvelope(Resonator& r, const ResonatorParams& p, bool gate) { envelopeStep(r, p, gate); }

float Exciter::drive(Resonator& r, const ResonatorParams& p, float increment) {
    switch (p.exciter) {
        case kExciterImpulse:
            return driveOf<kExciterImpulse>(r, p, increment);
        case kExciterNoise:
            return driveOf<kExciterNoise>(r, p, increment);
        case kExciterMallet:
            return driveOf<kExciterMallet>(r, p, increment);
        case kExciterPluck:
            return driveOf<kExciterPluck>(r, p, increment);
        case kExciterBlow:
            return driveOf<kExciterBlow>(r, p, increment);
        case kExciterParticle:
            return driveOf<kExciterParticle>(r, p, increment);
        default:
            return driveOf<kExciterCount>(r, p, increment);
    }
}

void Exciter::driveBlock(Resonator& r, const ResonatorParams& p, const float* input, bool gate, float increment,
                         float* drive, int32_t n) {
    if (p.input != kInputInternal) {
        driveBlockOf<kFromInput>(r, p, input, gate, increment, drive, n);
        return;
    }
    switch (p.exciter) {
        case kExciterImpulse:
            driveBlockOf<kExciterImpulse>(r, p, input, gate, increment, drive, n);
            break;
        case kExciterNoise:
            driveBlockOf<kExciterNoise>(r, p, input, gate, increment, drive, n);
            break;
        case kExciterMallet:
            driveBlockOf<kExciterMallet>(r, p, input, gate, increment, drive, n);
            break;
        case kExciterPluck:
            driveBlockOf<kExciterPluck>(r, p, input, gate, increment, drive, n);
            break;
        case kExciterBlow:
            driveBlockOf<kExciterBlow>(r, p, input, gate, increment, drive, n);
            break;
        case kExciterParticle:
            driveBlockOf<kExciterParticle>(r, p, input, gate, increment, drive, n);
            break;
        default:
            // An internal exciter without a drive signal of its own (the bow works through
            // its friction instead): silence, the count still advancing.
            driveBlockOf<kExciterCount>(r, p, input, gate, increment, drive, n);
            break;
    }
}

}  // namespace velquorin
