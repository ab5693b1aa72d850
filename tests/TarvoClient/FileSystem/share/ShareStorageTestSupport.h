// What the share storage tests share: the sandboxed configuration with the process's client settings,
// a volume manager, the folder scanner and the service's backup configuration including C:\Docs, and
// one share storage engine whose worker steps the tests run on their own thread (Begin, Pass) or on
// the worker thread (the thread tests). Scans requested by the engine are not run unless a test
// starts the global request queue; a test loads a scan itself with ScanNow.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../config/ConfigTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "Core/VolumeManager.h"
#include "FileSystem/FileScanner.h"
#include "FileSystem/share/ShareStorage.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/TarvoClientSettings.h"

namespace tarvo::test {

// The clock the engine's timers read while a test has set it (seconds since 1970).
inline int64_t& ShareTestNow() {
  static int64_t now = 0;
  return now;
}
inline int64_t ShareTestClock() { return ShareTestNow(); }

class ShareStorageTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_pause = DirectoryScanHandler::SetThrottlePauseForTests(0);
    settings = std::make_unique<TarvoClientSettings>(false);
    settings->Init();
    volumes = std::make_unique<CVolumeManager>();
    scanner = std::make_unique<CFileScanner>(nullptr);
    std::ofstream(Box().DriveC() + "/backup.xml")
        << "<configuration><folder-config><volume name='C:\\'><folder name='Docs' state='1'/></volume>"
           "</folder-config></configuration>";
    std::filesystem::create_directories(Box().DriveC() + "/Docs");
    configuration = std::make_unique<CTarvoBackupConfiguration>();
    configuration->Initialize(L"C:\\backup.xml");
    engine = std::make_unique<ShareStorage>(nullptr);
  }
  void TearDown() override {
    // Steps run on the test's thread end as the worker would end them.
    if (engine->IsThreadRunning()) engine->OnThreadStop();
    engine.reset();
    if (queue) queue->OnShutdown();
    queue.reset();
    configuration.reset();
    scanner.reset();
    volumes.reset();
    settings.reset();
    TimeTool::SetClockForTests(nullptr);
    DirectoryScanHandler::SetThrottlePauseForTests(m_pause);
    ConfigTest::TearDown();
  }

  // Runs the engine's scans on two workers from now on.
  void StartQueue() {
    queue = std::make_unique<CGlobalRequestQueue>(2);
    queue->Start();
  }
  // The engine's timers read ShareTestNow from now on, starting at the given time.
  void UseTestClock(int64_t start = 1700000000) {
    ShareTestNow() = start;
    TimeTool::SetClockForTests(&ShareTestClock);
  }

  // The worker's start and its passes, on the test's thread.
  void Begin() { engine->OnThreadStart(); }
  void Pass(int count = 1) {
    for (int i = 0; i < count; ++i) engine->RunSyncStep();
  }
  ShareSyncState State() {
    CSLockGuard guard(*engine);
    return engine->GetSyncState();
  }
  ShareDirtyState Dirty() {
    CSLockGuard guard(*engine);
    return engine->GetDirtyState();
  }

  // Writes a file under C:\Docs (folders made as needed).
  void WriteDoc(const std::string& relative, const std::string& bytes) {
    std::filesystem::path path = Box().DriveC() + "/Docs/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Adds the share of C:\Docs without scanning it, then scans it now and lets a pass load the scan.
  void AddDocsShareAndScan() {
    {
      CSLockGuard guard(*engine);
      engine->AddStorage(L"Docs", L"C:\\Docs", false, L"");
    }
    DirectoryScanHandler(scanner.get(), L"C:\\Docs").Execute(nullptr);
    Pass();
  }

  // The POSIX path of a path on C:.
  std::string PosixOf(const std::wstring& path) const {
    std::string text = _W2S(path.size() > 3 ? path.substr(3) : std::wstring());
    for (char& c : text)
      if (c == '\\') c = '/';
    return Posix(text);
  }
  std::wstring DatabasePath() { return settings->GetShareInfoPath(L""); }
  std::string FileBytes(const std::wstring& path) const {
    std::ifstream in(PosixOf(path), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteFile(const std::wstring& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(PosixOf(path)).parent_path());
    std::ofstream(PosixOf(path), std::ios::binary) << bytes;
  }
  // Whether xmllint finds the file well-formed.
  bool WellFormed(const std::wstring& path) const {
    return std::system(("xmllint --noout '" + PosixOf(path) + "' 2>/dev/null").c_str()) == 0;
  }

  std::unique_ptr<TarvoClientSettings> settings;
  std::unique_ptr<CVolumeManager> volumes;
  std::unique_ptr<CFileScanner> scanner;
  std::unique_ptr<CTarvoBackupConfiguration> configuration;
  std::unique_ptr<CGlobalRequestQueue> queue;
  std::unique_ptr<ShareStorage> engine;

 private:
  DWORD m_pause = 50;
};

}  // namespace tarvo::test
