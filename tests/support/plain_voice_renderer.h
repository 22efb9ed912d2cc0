#pragma once
// The voice renderer in its plain form: sample by sample, every source dispatched by its
// type at each sample. The engine renders block-wise; tests compare the two.

#include <cstdint>

namespace velquorin {
class Engine;
namespace test {

// Renders n (1..16) samples of every sounding voice of engine into left/right (set, not
// added), as Engine::renderVoices does.
void renderVoicesPlain(Engine& engine, float* left, float* right, int32_t n);

}  // namespace test
}  // namespace velquorin
