#pragma once
// How a parameter of the registry becomes a framework parameter: its display name and its
// kind, range, default, step, label, texts and shape.

#include <string>
#include <vector>

#include "engine/params/param_registry.h"
#include "framework/core/iparam.h"

namespace velquorin {

// The name hosts show: the section word in front of the name unless the name already
// starts with it ("osc" / "Sources" gives "Osc Sources", "tempo" / "Tempo" gives "Tempo");
// "fenv" shows as "Filter Env"; parameters of the "mod" section show their name alone.
std::string makeParamDisplayName(const ParamSpec& record);

// The labels of a choice, the pieces of its text between the "|" separators; none for "".
std::vector<std::string> splitChoiceLabels(const char* choices);

void declareParameter(iplug::IParam& param, const ParamSpec& record);

}  // namespace velquorin
