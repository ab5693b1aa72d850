// Test data of the benchmarks: a run folder that goes when the program ends, and large files of bytes
// that do not compress.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_settings.h"

namespace bench {

// Makes the folder "/tmp/<prefix>-XXXXXX" of this run (one per program), removed with its contents when
// the program ends; the agent's state folder and its data home (the configuration folder with the push
// cache) lie inside it, so a run neither reads nor grows what another run left, and drive Z: stands for
// "/" so that files are named through it.
inline std::string MakeRunFolder(const std::string& prefix) {
  static std::string folder;
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!folder.empty() || mkdtemp(pattern.data()) == nullptr) std::abort();
  folder = pattern;
  std::atexit([] { std::filesystem::remove_all(folder); });
  setenv("TARVO_STATE_DIR", (folder + "/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  std::filesystem::create_directories(folder + "/data");
  setenv("TARVO_DRIVE_Z", "/", 1);
  platform::ReloadSettings();
  return folder;
}

// Writes size bytes of xorshift noise (the same bytes in every run) in blocks of 1 MiB, the last
// one whole; false when the file cannot be written.
inline bool WriteNoiseFile(const std::string& path, uint64_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::vector<unsigned char> block(1 << 20);
  uint32_t state = 2463534242u;
  bool ok = true;
  for (uint64_t written = 0; ok && written < size; written += block.size()) {
    for (unsigned char& c : block) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<unsigned char>(state);
    }
    ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
  }
  return std::fclose(out) == 0 && ok;
}

}  // namespace bench
