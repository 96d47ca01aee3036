// The statistics table as text: tab-separated with a header line, or one JSON object per line.
#pragma once

#include <string>
#include <vector>

#include "stats/ResponseStats.h"

namespace lt {

// The header line and one line per group, each ending with "\n". Numbers have a point for
// decimals whatever the locale; a value that does not exist (no duration yet) is an empty field.
std::string StatsTsv(StatsBy by, const std::vector<StatsLine>& lines);
// One object per group, each on its own line; `final` says whether the input had ended.
std::string StatsJson(StatsBy by, const std::vector<StatsLine>& lines, bool final);

}  // namespace lt
