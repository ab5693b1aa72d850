/*
 * Flattens a parameter map into text for the log; names and values go in unescaped.
 */
#include "base/ParameterMap.h"

namespace tarvo::sync {

std::string ParametersToString(const ParameterMap& parameters) {
  std::string text;
  for (const auto& [name, value] : parameters) {
    text += name;
    text += '=';
    text += value;
    text += ' ';
  }
  return text;
}

}  // namespace tarvo::sync
