// A text as the content of a JSON string (quotes, backslashes and line ends escaped), for the scripts
// the protocol test server of tools/ reads. Header only: benchmarks use it too.
#pragma once

#include <string>

namespace tarvo::test {

inline std::string JsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace tarvo::test
