#include "engine/sources/resonator/exciter.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/lcg.h"
#include "engine/dsp/one_pole.h"
#include "engine/dsp/pi.h"

namespace velquorin {

namespace {

constexpr int32_t kCountLimit = 1 << 30;

// The next exciter random value, -1..1.
inline float nextRandom(Resonator& r) {
    r.rng = lcgNext(r.rng);
    return lcgBipolar(r.rng);
}

inline float colourFilter(Resonator& r, const ResonatorParams& p, float x) {
    r.colourState += (x - r.colourState) * p.colourCoef;
    return r.colourState;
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

void Exciter::advanceEnvelope(Resonator& r, const ResonatorParams& p, bool gate) {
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

// Random draws: an exciter draws only the values it uses in that sample, in the order
// written here (Impulse, Mallet and Bow draw nothing; Pluck draws only during its burst;
// Blow draws a due breath target before its noise value; Particle draws its size only
// when a particle fires).
float Exciter::drive(Resonator& r, const ResonatorParams& p, float increment) {
    float d = 0.0f;
    switch (p.exciter) {
        case kExciterImpulse:
            d = colourFilter(r, p, r.count == 0 ? 1.0f : 0.0f);
            break;
        case kExciterNoise:
            d = colourFilter(r, p, nextRandom(r)) * r.envLevel;
            break;
        case kExciterMallet: {
            // A raised-cosine pulse of area 1.
            const float width = std::max(2.0f, p.malletWidth);
            const float n = static_cast<float>(r.count);
            if (n < width) d = (1.0f - std::cos(kTwoPi * n / width)) / width;
            break;
        }
        case kExciterPluck: {
            // A burst of noise one pitch period long.
            float period = increment > 1e-4f ? 1.0f / increment : 4096.0f;
            period = std::clamp(period, 4.0f, 4096.0f);
            const float x = static_cast<float>(r.count) < period ? nextRandom(r) : 0.0f;
            d = colourFilter(r, p, x) * 2.0f / std::sqrt(period);
            break;
        }
        case kExciterBlow: {
            r.blowCountdown -= 1;
            if (r.blowCountdown <= 0) {
                r.rng = lcgNext(r.rng);
                r.blowCountdown = static_cast<int32_t>(r.rng >> 22) + 2000;
                r.blowTarget = lcgBipolar(r.rng) * 0.5f + 0.5f;
            }
            r.blowLevel += (r.blowTarget - r.blowLevel) * 0.0008f;
            d = (0.6f * r.blowLevel + 0.6f) * colourFilter(r, p, nextRandom(r)) * r.envLevel;
            break;
        }
        case kExciterParticle: {
            float particle = 0.0f;
            if (nextRandom(r) * 0.5f + 0.5f < p.particleRate) {
                const float sign = nextRandom(r) > 0.0f ? 1.0f : -1.0f;
                const float size = 0.4f + 0.6f * (nextRandom(r) * 0.5f + 0.5f);
                particle = sign * size;
            }
            r.particleState += (particle - r.particleState) * 0.35f;
            d = r.particleState * r.envLevel;
            break;
        }
        default:
            break;
    }
    if (r.count < kCountLimit) r.count += 1;
    return d * kExciterGains[p.exciter];
}

}  // namespace velquorin
