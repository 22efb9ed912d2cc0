// Modulation slot targets and macro links, set by the Instance from the UI thread.

#include <algorithm>

#include "engine/engine.h"
#include "engine/params/param_index.h"

namespace velquorin {

void Engine::setModTarget(int32_t slot, int32_t paramIndex) {
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kModSlotCount)) return;
    // Only continuous controls can follow a modulation source smoothly.
    const bool valid = static_cast<uint32_t>(paramIndex) < static_cast<uint32_t>(kParamCount) &&
                       kParamTable[paramIndex].kind == ParamKind::Continuous;
    modTargets[slot].store(valid ? paramIndex : -1, std::memory_order_relaxed);
    routingGeneration.fetch_add(1, std::memory_order_release);
}

void Engine::setMacroTarget(int32_t macro, int32_t link, int32_t paramIndex, float amount) {
    if (static_cast<uint32_t>(macro) >= static_cast<uint32_t>(kMacroCount)) return;
    if (static_cast<uint32_t>(link) >= static_cast<uint32_t>(kMacroLinkCount)) return;
    if (amount != amount) amount = 0.0f;  // NaN from a damaged preset or page message
    macroAmounts[macro][link].store(std::clamp(amount, -1.0f, 1.0f), std::memory_order_relaxed);
    // A macro may drive any control but the macros themselves.
    const bool valid = static_cast<uint32_t>(paramIndex) < static_cast<uint32_t>(kParamCount) &&
                       (paramIndex < param::macro1 || paramIndex > param::macro8);
    macroTargets[macro][link].store(valid ? paramIndex : -1, std::memory_order_relaxed);
    routingGeneration.fetch_add(1, std::memory_order_release);
}

}  // namespace velquorin
