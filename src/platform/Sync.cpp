#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "SettingsInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "SyncInternal.h"
#include "win_error.h"
#include "win_string.h"
#include "win_sync.h"
#include "win_thread.h"

namespace platform {
namespace {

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
  EventObject(bool manual, bool signaled) : manual(manual) {
    if (signaled) fastState.store(kSignaled, std::memory_order_relaxed);
  }
  HandleKind Kind() const override { return HandleKind::Event; }
  bool IsSignaled(DWORD) const override { return (fastState.load(std::memory_order_relaxed) & kSignaled) != 0; }
  bool Acquire(DWORD) override {
    if (!manual) StoreLockedState(0);
    return false;
  }
  bool TryWaitFast(DWORD, DWORD milliseconds, DWORD& result) override {
    uint64_t state = fastState.load(std::memory_order_acquire);
    if (!(state & kSignaled)) {
      if (milliseconds != 0) return false;
      result = WAIT_TIMEOUT;
      return true;
    }
    if (state & kLocked) return false;
    if (!manual && !fastState.compare_exchange_strong(state, state & ~kSignaled, std::memory_order_acquire,
                                                      std::memory_order_relaxed))
      return false;  // changed meanwhile: the locked path decides
    result = WAIT_OBJECT_0;
    return true;
  }
  // Sets (waking the waiters) or clears the signal.
  void Change(bool signaled) {
    uint64_t state = fastState.load(std::memory_order_relaxed);
    while (!(state & (signaled ? kLocked | kWaiters : kLocked))) {
      uint64_t next = signaled ? state | kSignaled : state & ~kSignaled;
      if (fastState.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
    }
    WaitableGuard guard(*this);
    StoreLockedState(signaled ? kSignaled : 0);
    if (signaled) NotifyWaiters();
  }

 private:
  static constexpr uint64_t kSignaled = 1;
  const bool manual;
};

// The calling thread's count of the mutexes it owns. A thread that ends with a count above 0 looks
// through all mutexes for the ones it still owns and abandons them; the count only says whether to
// look, so an acquire and its release cost the same however old the thread is.
thread_local size_t t_ownedMutexes = 0;

// Abandons what the thread still owns when its thread-local storage goes (threads not started by
// the layer; the layer's own threads do it before their handle signals). Armed by the first ownership.
struct OwnedMutexesAtExit {
  bool armed = false;
  ~OwnedMutexesAtExit() { AbandonOwnedMutexes(); }
};
thread_local OwnedMutexesAtExit t_ownedAtExit;

void CountOwnership() {
  if (t_ownedMutexes++ == 0) t_ownedAtExit.armed = true;
}

// Lets the other hardware thread of the core run while this one spins.
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class MutexObject;

// Every mutex of the process, for the look of a thread that ends owning some.
struct MutexList {
  std::mutex lock;
  MutexObject* first = nullptr;  // under lock
};

MutexList& Mutexes() {
  static auto* list = new MutexList;  // never destroyed: threads may end during exit
  return *list;
}

// The owner's thread id sits in the low 32 bits of fastState (0: free), so an uncontended acquire and
// release is one compare-and-swap each. Named mutexes always take the lock, as their ownership also
// moves the lock file's flock.
class MutexObject : public Waitable {
 public:
  // lockFile: the open lock file of a named mutex (owned from here on), or -1.
  explicit MutexObject(int lockFile = -1) : lockFile(lockFile) {
    MutexList& list = Mutexes();
    std::lock_guard<std::mutex> guard(list.lock);
    next_ = list.first;
    if (next_) next_->prev_ = this;
    list.first = this;
  }
  ~MutexObject() override {
    {
      MutexList& list = Mutexes();
      std::lock_guard<std::mutex> guard(list.lock);
      (prev_ ? prev_->next_ : list.first) = next_;
      if (next_) next_->prev_ = prev_;
    }
    // The last handle went while its own thread still owned it.
    if (Owner() == GetCurrentThreadId() && t_ownedMutexes > 0)
      --t_ownedMutexes;
    // Closing the file also ends a lock still held by a thread that owned the mutex to the end.
    if (lockFile >= 0) close(lockFile);
  }
  HandleKind Kind() const override { return HandleKind::Mutex; }
  bool IsSignaled(DWORD thread) const override {
    DWORD owner = OwnerOf(fastState.load(std::memory_order_relaxed));
    if (owner != 0) return owner == thread;
    if (lockFile < 0 || fileLocked) return true;
    // Free in this process: free everywhere once the lock file is ours.
    fileLocked = flock(lockFile, LOCK_EX | LOCK_NB) == 0;
    return fileLocked;
  }
  bool Acquire(DWORD thread) override {
    uint64_t state = fastState.load(std::memory_order_relaxed);
    if (OwnerOf(state) == thread) {
      ++recursion;
      return false;
    }
    StoreLockedState(thread);
    recursion = 1;
    CountOwnership();
    return (state & kAbandoned) != 0;
  }
  void CancelProbe() override {
    if (Owner() == 0) UnlockFile();
  }
  bool NeedsPolling() const override { return lockFile >= 0; }
  bool HandsOnWake() const override { return Owner() == 0; }
  bool TryWaitFast(DWORD thread, DWORD milliseconds, DWORD& result) override {
    if (lockFile >= 0) return false;
    uint64_t state = fastState.load(std::memory_order_relaxed);
    if (OwnerOf(state) == thread) {
      ++recursion;
      result = WAIT_OBJECT_0;
      return true;
    }
    // Held by another thread, most likely for a moment: look again for a while before sleeping, so
    // that a lock passed around by many threads seldom makes one sleep.
    for (int spin = 0; spin <= kSpins; ++spin) {
      if ((state & (kLocked | kAbandoned | kOwner)) == 0) {
        if (fastState.compare_exchange_weak(state, state | thread, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
          recursion = 1;
          CountOwnership();
          result = WAIT_OBJECT_0;
          return true;
        }
        continue;
      }
      if (milliseconds == 0 && OwnerOf(state) != 0) {
        result = WAIT_TIMEOUT;
        return true;
      }
      if (state & kAbandoned) break;
      CpuRelax();
      state = fastState.load(std::memory_order_relaxed);
    }
    return false;
  }

  BOOL Release(DWORD thread) {
    uint64_t state = fastState.load(std::memory_order_relaxed);
    if (OwnerOf(state) != thread || recursion == 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--recursion > 0) return TRUE;
    --t_ownedMutexes;
    if (lockFile < 0 && !(state & (kLocked | kWaiters)) &&
        fastState.compare_exchange_strong(state, 0, std::memory_order_release, std::memory_order_relaxed))
      return TRUE;
    WaitableGuard guard(*this);
    StoreLockedState(0);
    UnlockFile();
    NotifyOneWaiter(nullptr);
    return TRUE;
  }

  // On the owning thread at its end: the next wait gets WAIT_ABANDONED and the mutex.
  void Abandon(DWORD thread) {
    WaitableGuard guard(*this);
    if (Owner() != thread) return;
    StoreLockedState(kAbandoned);
    recursion = 0;
    UnlockFile();
    NotifyWaiters();
  }

  // The owning thread's id, 0 while free.
  DWORD Owner() const { return OwnerOf(fastState.load(std::memory_order_relaxed)); }

  MutexObject* next_ = nullptr;  // in Mutexes(), under its lock
  MutexObject* prev_ = nullptr;

 private:
  static constexpr uint64_t kOwner = 0xFFFFFFFF;
  static constexpr uint64_t kAbandoned = 1ull << 32;
  static constexpr int kSpins = 100;
  static DWORD OwnerOf(uint64_t state) { return static_cast<DWORD>(state); }

  // Under the lock: the last in-process ownership ended; other processes may take it now.
  void UnlockFile() {
    if (lockFile >= 0 && fileLocked) flock(lockFile, LOCK_UN);
    fileLocked = false;
  }

  DWORD recursion = 0;  // touched only by the owning thread
  const int lockFile;
  mutable bool fileLocked = false;  // under the lock: the flock is held (between a probe or ownership and its end)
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
  LONG count;  // under the lock
  const LONG maximum;
};

// The name as one file name (escaped), and a name too long for a file keeps its start and a hash of
// the whole.
std::string LockFileName(const std::wstring& name) {
  std::string utf8 = WideToUtf8(name.data(), name.size());
  std::string out = EscapeFileNameBytes(utf8);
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

// Opens the lock file of a named mutex, creating it (and its folders) when create is set; -1 with the
// last error set when that fails (ERROR_FILE_NOT_FOUND for a file that is not there to open).
// Session names belong to the user, except in a service started by the service manager, which runs
// apart from the users' sessions as on Windows; "Global\" names belong to the machine.
//
// Whoever can open a lock file can lock it, and a lock held decides who runs: so the folders are the
// owner's alone to write (the machine's root's, the user's the user's) and a lock file is its owner's
// only (0600), opened only when it is a regular file the caller owns. A file another user planted, or a
// folder others can write (a shared one of an earlier version), is never used.
int OpenLockFile(const std::wstring& name, bool create) {
  std::wstring rest = name;
  bool machine = !Setting("TARVO_SERVICE_NAME").empty();
  if (rest.rfind(L"Global\\", 0) == 0) {
    rest = rest.substr(7);
    machine = true;
  } else if (rest.rfind(L"Local\\", 0) == 0) {
    rest = rest.substr(6);
  }
  const std::string runtime = RuntimeFolder();
  const std::string above = machine ? runtime + "/machine" : runtime + "/user-" + std::to_string(geteuid());
  const std::string folder = above + "/mutex";
  if (create && (!MakePrivateFolder(above, machine ? 0755 : 0700) || !MakePrivateFolder(folder, machine ? 0755 : 0700))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  std::string path = folder + "/" + LockFileName(rest);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    if (!create && (errno == ENOENT || errno == ENOTDIR)) SetLastError(ERROR_FILE_NOT_FOUND);
    else SetLastErrorFromErrno(errno, &path);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    static std::once_flag said;
    std::call_once(said, [&] {
      std::fprintf(stderr, "platform: the lock file %s is not a file of uid %u; the mutex is not used\n", path.c_str(),
                   static_cast<unsigned>(geteuid()));
    });
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // A file of an earlier version, made 0644.
  if ((st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  return fd;
}

// Byte 0 of a lock file carries a shared open-file-description lock for as long as a process has the
// mutex open, so that another process can tell whether the name exists; byte 1 is held exclusively
// for the moment a process looks and joins, so that of two processes creating the name at once one
// creates it and the other finds it. Both are independent of the flock that marks ownership.
constexpr off_t kOpenByte = 0;
constexpr off_t kJoinByte = 1;

bool SetRangeLock(int fd, short type, off_t start, bool wait) {
  struct flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// Whether a process other than this one has the mutex of the open lock file open.
bool OpenElsewhere(int fd) {
  struct flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kOpenByte;
  range.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// Opens the lock file of a named mutex and marks it open by this process. existed: another process
// had it open already. Without create, a name no other process has open gives -1 with
// ERROR_FILE_NOT_FOUND.
int JoinNamedMutex(const std::wstring& name, bool create, bool& existed) {
  existed = false;
  int fd = OpenLockFile(name, create);
  if (fd < 0) return -1;
  const bool serialised = SetRangeLock(fd, F_WRLCK, kJoinByte, true);
  existed = OpenElsewhere(fd);
  const bool joined = (create || existed) && SetRangeLock(fd, F_RDLCK, kOpenByte, false);
  const int error = errno;
  if (serialised) SetRangeLock(fd, F_UNLCK, kJoinByte, false);
  if (joined) return fd;
  close(fd);
  if (!create && !existed) SetLastError(ERROR_FILE_NOT_FOUND);
  else SetLastErrorFromErrno(error, nullptr);
  return -1;
}

// The key of a name in this process's table: "Local\" names the session's namespace, which is also the
// one of a name without a prefix, so "Local\x" and "x" are one object (and one lock file).
std::wstring NameKey(const std::wstring& name) { return name.rfind(L"Local\\", 0) == 0 ? name.substr(6) : name; }

// Creates or opens a named object. A name in use by another kind gives ERROR_INVALID_HANDLE; a
// "\" outside the "Global\" and "Local\" prefixes gives ERROR_PATH_NOT_FOUND.
bool IsValidObjectName(const std::wstring& name) {
  std::wstring rest = name;
  for (const wchar_t* prefix : {L"Global\\", L"Local\\"}) {
    if (rest.rfind(prefix, 0) == 0) {
      rest = rest.substr(std::wcslen(prefix));
      break;
    }
  }
  return rest.find(L'\\') == std::wstring::npos;
}

template <class T, class Make>
HANDLE CreateNamed(LPCWSTR name, HandleKind kind, Make make) {
  if (name == nullptr || *name == 0) return InsertHandle(make());
  std::wstring key = NameKey(name);
  if (!IsValidObjectName(name)) {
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

// Opens a named object of this process. A mutex that only another process has open joins this
// process's table through its lock file (openElsewhere).
template <class Join>
HANDLE OpenNamed(LPCWSTR name, HandleKind kind, Join openElsewhere) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(NamesLock());
  const std::wstring key = NameKey(name);
  auto it = Names().find(key);
  std::shared_ptr<HandleObject> existing = it == Names().end() ? nullptr : it->second.lock();
  if (!existing) {
    if (!IsValidObjectName(name)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    existing = openElsewhere();
    if (!existing) return nullptr;  // openElsewhere set the last error
    Names()[key] = existing;
  }
  if (existing->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return InsertHandle(existing);
}

}  // namespace

void AbandonOwnedMutexes() {
  if (t_ownedMutexes == 0) return;
  DWORD self = GetCurrentThreadId();
  MutexList& list = Mutexes();
  // A mutex being destroyed meanwhile waits for the list lock before it goes.
  std::lock_guard<std::mutex> guard(list.lock);
  for (MutexObject* mutex = list.first; mutex; mutex = mutex->next_) {
    if (mutex->Owner() == self) mutex->Abandon(self);
  }
  t_ownedMutexes = 0;
}

namespace test {
size_t OwnedMutexCount() { return t_ownedMutexes; }
}  // namespace test

}  // namespace platform

using namespace platform;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateNamed<EventObject>(name, HandleKind::Event, [&] {
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

// Events are named within the process only.
std::shared_ptr<HandleObject> NotFoundElsewhere() {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenNamed(name, HandleKind::Event, NotFoundElsewhere); }

BOOL SetEvent(HANDLE event) {
  HandlePin pin(event);
  auto* e = pin.As<EventObject>(HandleKind::Event);
  if (!e) return FALSE;
  e->Change(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  HandlePin pin(event);
  auto* e = pin.As<EventObject>(HandleKind::Event);
  if (!e) return FALSE;
  e->Change(false);
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  bool existedElsewhere = false;
  HANDLE h = CreateNamed<MutexObject>(name, HandleKind::Mutex, [&]() -> std::shared_ptr<MutexObject> {
    if (name == nullptr || *name == 0) return std::make_shared<MutexObject>();
    int fd = JoinNamedMutex(name, true, existedElsewhere);
    if (fd < 0) return nullptr;
    return std::make_shared<MutexObject>(fd);
  });
  // Another process had the name open: this one opened the existing mutex, as on Windows.
  if (h && existedElsewhere) SetLastError(ERROR_ALREADY_EXISTS);
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    DWORD saved = GetLastError();
    WaitForSingleObject(h, 0);
    SetLastError(saved);
  }
  return h;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  return OpenNamed(name, HandleKind::Mutex, [name]() -> std::shared_ptr<HandleObject> {
    bool existed = false;
    int fd = JoinNamedMutex(name, false, existed);
    if (fd < 0) return nullptr;
    return std::make_shared<MutexObject>(fd);
  });
}

BOOL ReleaseMutex(HANDLE mutex) {
  HandlePin pin(mutex);
  auto* m = pin.As<MutexObject>(HandleKind::Mutex);
  return m ? m->Release(GetCurrentThreadId()) : FALSE;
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
  auto s = LookupHandleAs<SemaphoreObject>(semaphore, HandleKind::Semaphore);
  if (!s) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WaitableGuard guard(*s);
  if (static_cast<int64_t>(s->count) + releaseCount > s->maximum) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = s->count;
  s->count += releaseCount;
  s->NotifyWaiters();
  return TRUE;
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
