#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StateFolders.h"
#include "platform_settings.h"
#include "win_error.h"
#include "win_string.h"
#include "win_sync.h"
#include "win_thread.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex& NamesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Named events, mutexes and semaphores of this process, by exact (case-sensitive) name.
std::map<std::wstring, std::weak_ptr<HandleObject>>& Names() {
  static auto* names = new std::map<std::wstring, std::weak_ptr<HandleObject>>;
  return *names;
}

class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool signaled) : manual(manual), signaled(signaled) {}
  HandleKind Kind() const override { return HandleKind::Event; }
  bool IsSignaled(DWORD) const override { return signaled; }
  bool Acquire(DWORD) override {
    if (!manual) signaled = false;
    return false;
  }
  bool manual;
  bool signaled;
};

class MutexObject;
void RememberOwned(const std::shared_ptr<MutexObject>& mutex);

class MutexObject : public Waitable, public std::enable_shared_from_this<MutexObject> {
 public:
  // lockFile: the open lock file of a named mutex (owned from here on), or -1.
  explicit MutexObject(int lockFile = -1) : lockFile(lockFile) {}
  ~MutexObject() override {
    // Closing the file also ends a lock still held by a thread that owned the mutex to the end.
    if (lockFile >= 0) close(lockFile);
  }
  HandleKind Kind() const override { return HandleKind::Mutex; }
  bool IsSignaled(DWORD thread) const override {
    if (owner != 0) return owner == thread;
    if (lockFile < 0 || fileLocked) return true;
    // Free in this process: free everywhere once the lock file is ours.
    fileLocked = flock(lockFile, LOCK_EX | LOCK_NB) == 0;
    return fileLocked;
  }
  bool Acquire(DWORD thread) override {
    if (owner == thread) {
      ++recursion;
      return false;
    }
    owner = thread;
    recursion = 1;
    RememberOwned(shared_from_this());
    bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
  }
  void CancelProbe() override {
    if (owner == 0) UnlockFile();
  }
  bool NeedsPolling() const override { return lockFile >= 0; }
  // Under the wait lock: the last in-process ownership ended; other processes may take it now.
  void UnlockFile() {
    if (lockFile >= 0 && fileLocked) flock(lockFile, LOCK_UN);
    fileLocked = false;
  }
  DWORD owner = 0;
  DWORD recursion = 0;
  bool abandoned = false;
  const int lockFile;
  mutable bool fileLocked = false;  // the flock is held (between a probe or ownership and its end)
};

class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count(count), maximum(maximum) {}
  HandleKind Kind() const override { return HandleKind::Semaphore; }
  bool IsSignaled(DWORD) const override { return count > 0; }
  bool Acquire(DWORD) override {
    --count;
    return false;
  }
  LONG count;
  LONG maximum;
};

// The mutexes a thread owns; when the thread ends while owning one, the mutex is abandoned so the
// next waiter gets WAIT_ABANDONED instead of waiting for ever.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> list;
  ~OwnedMutexes() { AbandonAll(); }
  void AbandonAll() {
    DWORD self = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(WaitLock());
    for (auto& weak : list) {
      auto mutex = weak.lock();
      if (mutex && mutex->owner == self) {
        mutex->owner = 0;
        mutex->recursion = 0;
        mutex->abandoned = true;
        mutex->UnlockFile();
        mutex->NotifyWaiters();
      }
    }
    list.clear();
  }
};
thread_local OwnedMutexes t_owned;

void RememberOwned(const std::shared_ptr<MutexObject>& mutex) {
  auto& list = t_owned.list;
  list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<MutexObject>& w) { return w.expired(); }),
             list.end());
  list.push_back(mutex);
}

// The name as one file name: "/", "%" and control characters become %XX, "." and ".." are escaped
// too, and a name too long for a file keeps its start and a hash of the whole.
std::string LockFileName(const std::wstring& name) {
  std::string utf8 = WideToUtf8(name.data(), name.size());
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == '/' || c == '%' || c == 0x7F) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  if (out.size() > 255) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every process
    for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    size_t keep = 200;
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    out = out.substr(0, keep) + tail;
  }
  return out;
}

// Opens (creating) the lock file of a named mutex; -1 with the last error set when that fails.
// Session names belong to the user, except in a service started by the service manager, which runs
// apart from the users' sessions as on Windows; "Global\" names belong to the machine.
int OpenLockFile(const std::wstring& name) {
  std::wstring rest = name;
  bool machine = !Setting("TARVO_SERVICE_NAME").empty();
  if (rest.rfind(L"Global\\", 0) == 0) {
    rest = rest.substr(7);
    machine = true;
  } else if (rest.rfind(L"Local\\", 0) == 0) {
    rest = rest.substr(6);
  }
  std::string runtime = RuntimeFolder();
  std::string folder;
  if (machine) {
    MakeFolders(runtime + "/machine", 0755);
    folder = runtime + "/machine/mutex";
    // Shared by every user, like /tmp: anyone may add a lock, nobody remove another's.
    if (MakeFolders(folder, 01777)) chmod(folder.c_str(), 01777);
  } else {
    std::string user = runtime + "/user-" + std::to_string(geteuid());
    MakeFolders(user, 0700);
    folder = user + "/mutex";
    MakeFolders(folder, 0700);
  }
  std::string path = folder + "/" + LockFileName(rest);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Another user's lock file in the machine folder can still be locked through a read-only open.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) SetLastErrorFromErrno(errno, &path);
  return fd;
}

// The key of a name in this process's table: "Local\" names the session's namespace, which is also the
// one of a name without a prefix, so "Local\x" and "x" are one object (and one lock file).
std::wstring NameKey(const std::wstring& name) { return name.rfind(L"Local\\", 0) == 0 ? name.substr(6) : name; }

// Creates or opens a named object. A name in use by another kind gives ERROR_INVALID_HANDLE; a
// "\" outside the "Global\" and "Local\" prefixes gives ERROR_PATH_NOT_FOUND.
template <class T, class Make>
HANDLE CreateNamed(LPCWSTR name, HandleKind kind, Make make) {
  if (name == nullptr || *name == 0) return InsertHandle(make());
  std::wstring key = NameKey(name);
  std::wstring rest = name;
  for (const wchar_t* prefix : {L"Global\\", L"Local\\"}) {
    if (rest.rfind(prefix, 0) == 0) {
      rest = rest.substr(std::wcslen(prefix));
      break;
    }
  }
  if (rest.find(L'\\') != std::wstring::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(NamesLock());
  auto& names = Names();
  auto it = names.find(key);
  if (it != names.end()) {
    if (auto existing = it->second.lock()) {
      if (existing->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE h = InsertHandle(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  std::shared_ptr<T> object = make();
  if (!object) return nullptr;  // make set the last error
  names[key] = object;
  HANDLE h = InsertHandle(object);
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenNamed(LPCWSTR name, HandleKind kind) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(NamesLock());
  auto it = Names().find(NameKey(name));
  auto existing = it == Names().end() ? nullptr : it->second.lock();
  if (!existing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (existing->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return InsertHandle(existing);
}

template <class T>
std::shared_ptr<T> Lookup(HANDLE h, HandleKind kind) {
  return LookupHandleAs<T>(h, kind);
}

}  // namespace

std::mutex& WaitLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void AbandonOwnedMutexes() { t_owned.AbandonAll(); }

void Waitable::NotifyWaiters() {
  for (auto* cv : waiters) cv->notify_all();
}

void SignalWaitable(Waitable& object, void (*setter)(Waitable&)) {
  std::lock_guard<std::mutex> guard(WaitLock());
  setter(object);
  object.NotifyWaiters();
}

}  // namespace platform

using namespace platform;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateNamed<EventObject>(name, HandleKind::Event, [&] {
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenNamed(name, HandleKind::Event); }

BOOL SetEvent(HANDLE event) {
  auto e = Lookup<EventObject>(event, HandleKind::Event);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  e->signaled = true;
  e->NotifyWaiters();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto e = Lookup<EventObject>(event, HandleKind::Event);
  if (!e) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  e->signaled = false;
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  HANDLE h = CreateNamed<MutexObject>(name, HandleKind::Mutex, [name]() -> std::shared_ptr<MutexObject> {
    if (name == nullptr || *name == 0) return std::make_shared<MutexObject>();
    int fd = OpenLockFile(name);
    if (fd < 0) return nullptr;
    return std::make_shared<MutexObject>(fd);
  });
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    DWORD saved = GetLastError();
    WaitForSingleObject(h, 0);
    SetLastError(saved);
  }
  return h;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenNamed(name, HandleKind::Mutex); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = Lookup<MutexObject>(mutex, HandleKind::Mutex);
  if (!m) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  if (m->owner != GetCurrentThreadId() || m->recursion == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->recursion == 0) {
    m->owner = 0;
    m->UnlockFile();
    m->NotifyWaiters();
  }
  return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<SemaphoreObject>(name, HandleKind::Semaphore, [&] {
    return std::make_shared<SemaphoreObject>(initialCount, maximumCount);
  });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = Lookup<SemaphoreObject>(semaphore, HandleKind::Semaphore);
  if (!s) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(WaitLock());
  if (static_cast<int64_t>(s->count) + releaseCount > s->maximum) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = s->count;
  s->count += releaseCount;
  s->NotifyWaiters();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    for (DWORD j = 0; j < i; ++j) {
      if (handles[j] == handles[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
    auto object = std::dynamic_pointer_cast<Waitable>(LookupHandle(handles[i]));
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  const DWORD self = GetCurrentThreadId();
  const bool forever = milliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(WaitLock());
  bool registered = false;
  auto unregister = [&] {
    if (!registered) return;
    for (auto& o : objects) o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), &cv));
    registered = false;
  };

  for (;;) {
    DWORD result = WAIT_TIMEOUT;
    if (waitAll) {
      bool all = std::all_of(objects.begin(), objects.end(), [&](auto& o) { return o->IsSignaled(self); });
      if (all) {
        DWORD abandoned = WAIT_TIMEOUT;
        for (DWORD i = 0; i < count; ++i)
          if (objects[i]->Acquire(self) && abandoned == WAIT_TIMEOUT) abandoned = WAIT_ABANDONED_0 + i;
        result = abandoned != WAIT_TIMEOUT ? abandoned : WAIT_OBJECT_0;
      } else {
        // None is taken, so no lock file taken by the look may stay held.
        for (auto& o : objects) o->CancelProbe();
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled(self)) {
          result = objects[i]->Acquire(self) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
          break;
        }
      }
    }
    if (result != WAIT_TIMEOUT) {
      unregister();
      return result;
    }
    if (!forever && Clock::now() >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    if (!registered) {
      for (auto& o : objects) o->waiters.push_back(&cv);
      registered = true;
    }
    // Another process letting a named mutex go sends no notification here: look again each millisecond.
    bool poll = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->NeedsPolling(); });
    auto until = poll ? std::min(Clock::now() + std::chrono::milliseconds(1), forever ? Clock::time_point::max() : deadline)
                      : deadline;
    if (forever && !poll)
      cv.wait(lock);
    else
      cv.wait_until(lock, until);
  }
}

namespace {
struct CriticalSectionImpl {
  std::recursive_mutex mutex;
};
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new CriticalSectionImpl; }
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<CriticalSectionImpl*>(cs->impl);
  cs->impl = nullptr;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) { static_cast<CriticalSectionImpl*>(cs->impl)->mutex.lock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return static_cast<CriticalSectionImpl*>(cs->impl)->mutex.try_lock() ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { static_cast<CriticalSectionImpl*>(cs->impl)->mutex.unlock(); }
