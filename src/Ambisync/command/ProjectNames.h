// The numbered name a project takes when the server already has one of its name.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::sync {

class CCommandContext;

// "<base name> <counter>" for the next counter that no row of sync_projects holds as its name (the
// column compares without case): the counter goes up by one while it is below 10 (the first call gives
// 1), from 10 on it is a random number from 10 to 999. The caller keeps the counter between calls, so a
// second refusal by the server leads to the next number.
std::string MakeUniqueProjectName(int32_t& counter, CCommandContext& context, const std::string& baseName);

}  // namespace tarvo::sync
