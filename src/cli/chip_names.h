// Chip names as users type them: any letter case, the model ("k2b4") or the stored name
// ("CHIPK2B4"); an unknown name gets the nearest ones suggested.
#pragma once

#include <string>
#include <string_view>

#include "chips/catalog.h"

namespace torvex::cli {

// The model named by `name`; nullptr with `error` saying what the user may have meant.
const chips::ChipModel* FindChip(std::string_view name, std::string& error);

}  // namespace torvex::cli
