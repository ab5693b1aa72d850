// The delta library's run settings, the client that watches a run, its errors and its print sink.
// Every run gets a fresh lfsConfig with a client set; the library never keeps either beyond the run.
//
//   lfs::ClfsDummyClient client;
//   lfsConfig config;
//   config.client = &client;
//   config.SetMode(2);            // throws lfs::ClfsConfigExceptionOutOfRange for anything but 1, 2, 3
//
// Errors: the library throws lfs::CException (std::runtime_error) and its subclasses, std::runtime_error
// ("Out of range!") and plain texts (const char*: "wrong version", the store's allocation failure and
// the read failure below). A caller that must survive a run catches all three kinds.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lfs {

// Receives a run's progress and tells it when to stop. Called on the thread of the run.
class ClfsClient {
 public:
  virtual ~ClfsClient() = default;
  virtual void OnProgress(int percent) = 0;
  virtual void OnSpeed(double bytesPerSecond) = 0;
  // True asks the run to stop at its next check.
  virtual bool IsAborted() = 0;
};

// Listens to nothing and never stops a run.
class ClfsDummyClient : public ClfsClient {
 public:
  void OnProgress(int) override {}
  void OnSpeed(double) override {}
  bool IsAborted() override { return false; }
};

class CException : public std::runtime_error {
 public:
  explicit CException(const std::string& text) : std::runtime_error(text) {}
};

class ClfsConfigExceptionOutOfRange : public CException {
 public:
  ClfsConfigExceptionOutOfRange() : CException("lfsConfig: out of range") {}
};

// The plain-text errors.
inline constexpr const char* kWrongVersion = "wrong version";
inline constexpr const char* kReallocFailed = "ERROR: Unable to re-allocate memory in CHashStore::realloc()";
// The input ended before its size (it shrank or could not be read): the run's sums would be wrong.
inline constexpr const char* kShortRead = "read error: input ended before its size";

// Formats like printf (at most 1023 characters) and logs the text as it stands at Information on
// channel "LFX", when the process log admits Information; nothing otherwise.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lfs

struct lfsConfig {
  lfs::ClfsClient* client = nullptr;  // borrowed; set by the caller before a run
  uint32_t blockSize = 2048;
  uint32_t weakLength = 64;
  uint8_t mode = 0;  // 1 precise, 2 fast, 3 side by side; 0 (never set) runs the fast matcher
  bool verbose = true;

  // Stores 1, 2 or 3; any other value throws lfs::ClfsConfigExceptionOutOfRange and keeps the mode.
  void SetMode(int value);
};
