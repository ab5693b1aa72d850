// The parameter map: the named texts of one server request, one server answer or one transfer result.
// Names are unique; iteration runs in ascending byte order of the names. Names and values are 8-bit
// texts (UTF-8 wherever they hold names or paths).
#pragma once

#include <map>
#include <string>

namespace tarvo::sync {

using ParameterMap = std::map<std::string, std::string>;

// The map as log lines show it: each pair as name, "=", value and one blank, in map order (so a
// non-empty map's text ends with a blank; an empty map gives an empty text).
std::string ParametersToString(const ParameterMap& parameters);

}  // namespace tarvo::sync
