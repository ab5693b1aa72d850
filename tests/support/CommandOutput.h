// The standard output of a shell command: for tests that check a result with a program a user or peer
// would use (tail, sha1sum, zipinfo).
#pragma once

#include <cstdio>
#include <string>

namespace tarvo::test {

inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace tarvo::test
