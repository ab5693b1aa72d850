// A temporary folder that stands in for the machine: drive C: and the Windows layer's state, runtime,
// home and temporary folders all lie inside it, so no test touches the real home folder or "/".
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::test {

class Sandbox {
 public:
  // Makes a fresh folder under the system's temporary folder and points the environment into it.
  Sandbox();
  // Removes the folder and everything in it, and restores the environment it changed.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The sandbox's own folder (POSIX form).
  const std::string& Root() const { return m_root; }
  // The POSIX path of drive C:'s root.
  std::string DriveC() const { return m_root + "/C"; }
  // The POSIX path of a Windows-relative name under C: ("a\\b.txt" gives <root>/C/a/b.txt).
  std::string Posix(const std::string& relative) const;
  // The Windows path under C: ("a\\b.txt" gives C:\a\b.txt).
  static std::wstring Win(const std::wstring& relative);

 private:
  std::string m_root;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Base of tests that want a fresh sandbox each: the environment points into it during the test.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Sandbox& Box() { return *m_box; }
  std::string Posix(const std::string& relative) const { return m_box->Posix(relative); }
  static std::wstring Win(const std::wstring& relative) { return Sandbox::Win(relative); }

  // Writes a file with the given bytes under C: (binary, folders made as needed).
  void WriteFileBytes(const std::string& relative, const std::string& bytes);
  // The whole content of a file under C:, or "<missing>".
  std::string ReadFileBytes(const std::string& relative) const;

 private:
  std::unique_ptr<Sandbox> m_box;
};

}  // namespace tarvo::test
