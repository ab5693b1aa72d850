// What the folder watching tests share: a log of callbacks that a test waits on (with a generous
// bound, never a sleep), a handler and a target that write into it, and files made by POSIX calls.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FileSystem/DirectoryChangeHandler.h"
#include "FileSystem/FileSystemWatcher.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace tarvo::test {

// The callbacks in the order they ran, as "<what> <path>" texts, with the thread each ran on.
class CallbackLog {
 public:
  void Add(const std::wstring& text) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_texts.push_back(text);
      m_threads.push_back(GetCurrentThreadId());
    }
    m_changed.notify_all();
  }
  // Waits until the text was logged; false when 10 s pass first.
  bool WaitFor(const std::wstring& text) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), [&] {
      return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end();
    });
  }
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texts;
  }
  std::vector<DWORD> Threads() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads;
  }
  // The texts with the given prefix, in order.
  std::vector<std::wstring> Starting(const std::wstring& prefix) {
    std::vector<std::wstring> found;
    for (const auto& text : Texts())
      if (text.rfind(prefix, 0) == 0) found.push_back(text);
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_texts.clear();
    m_threads.clear();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::wstring> m_texts;
  std::vector<DWORD> m_threads;
};

inline std::wstring WatchErrorText(const wchar_t* what, DWORD error, const std::wstring& folder) {
  return std::wstring(what) + L"(" + std::to_wstring(error) + L") " + folder;
}

// Writes every callback into its log; modifications only when asked, as they come in varying numbers.
template <typename Base>
class RecordingCallbacks : public Base {
 public:
  explicit RecordingCallbacks(CallbackLog& log, bool modified = false) : m_log(log), m_modified(modified) {}
  void On_FileAdded(const std::wstring& path) override { m_log.Add(L"added " + path); }
  void On_FileRemoved(const std::wstring& path) override { m_log.Add(L"removed " + path); }
  void On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) override {
    m_log.Add(L"renamed " + oldPath + L" -> " + newPath);
  }
  void On_FileModified(const std::wstring& path) override {
    if (m_modified) m_log.Add(L"modified " + path);
  }
  void On_WatchError(DWORD error, const std::wstring& folder) override { m_log.Add(WatchErrorText(L"error", error, folder)); }
  void On_WatchStarted(DWORD error, const std::wstring& folder) override {
    m_log.Add(WatchErrorText(L"started", error, folder));
  }
  void On_WatchStopped(const std::wstring& folder) override { m_log.Add(L"stopped " + folder); }
  void On_RescanNeeded(const std::wstring& folder) override { m_log.Add(L"rescan " + folder); }

 private:
  CallbackLog& m_log;
  bool m_modified;
};

using RecordingHandler = RecordingCallbacks<CDirectoryChangeHandler>;
using RecordingTarget = RecordingCallbacks<CFileSytemNotification>;

// A started scoreboard registered as the service's while it lives, whose "notify.watcher.error"
// notifications go into a callback log as "posted notify.watcher.error <err> <dir>".
class WatcherErrorBoard : public IScoreboardNotificationHandler {
 public:
  explicit WatcherErrorBoard(CallbackLog& log) : m_log(log) {
    board.Subscribe(this);
    board.Start();
    SetServiceScoreboard(&board);
  }
  ~WatcherErrorBoard() override {
    SetServiceScoreboard(nullptr);
    board.Unsubscribe(this);
    board.Stop();
  }
  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override {
    if (envelope.GetName() != L"notify.watcher.error") return;
    CScoreboardParameterList parameters;
    envelope.GetObject(parameters);
    m_log.Add(L"posted notify.watcher.error " + parameters.GetString(L"err") + L" " + parameters.GetString(L"dir"));
  }

  CTarvoScoreboard board{"test"};

 private:
  CallbackLog& m_log;
};

// A file made empty (its creation is one change) or with bytes.
inline bool MakeFile(const std::string& posix, const std::string& bytes = "") {
  int fd = bytes.empty() ? open(posix.c_str(), O_CREAT | O_RDONLY, 0644) : open(posix.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

}  // namespace tarvo::test
