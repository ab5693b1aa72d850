// The named mutexes by which agent processes of one product and one configuration folder keep out of
// each other's way, all session-local (no namespace prefix):
// - CApplicationMutex holds the client mutex (the one interactive agent) and the service mutex (the one
//   process that runs the service role) for the life of the process. It is a member of the application
//   object, reached through g_AppMutex(); its destructor releases both.
// - CStartupMutex is held by an interactive agent from the start of its command until the application
//   object has finished its initialisation, so that two agents never start up at the same moment. It
//   lives for the whole program run and is reached through g_StartupMutex().
// Both are used on the main thread during start-up and exit and have no lock of their own.
#pragma once

#include <string>

#include "Core/RFThread.h"
#include "win_types.h"

class CApplicationMutex {
 public:
  CApplicationMutex();
  ~CApplicationMutex();
  CApplicationMutex(const CApplicationMutex&) = delete;
  CApplicationMutex& operator=(const CApplicationMutex&) = delete;

  // Take the mutex of the role within 1 ms; true when this process holds it (also when it already did).
  // Another process holding it, an abandoned mutex or a failed wait give false.
  bool AcquireServiceMutex();
  bool AcquireClientMutex();
  // True when this process or another one of the session holds the client mutex. A probe from outside
  // takes and releases the mutex and keeps no handle.
  bool IsClientRunning();
  // Releases and closes the client mutex, then the service mutex; a second call does nothing.
  void Release();

  // The mutex name of a kind word ("CLIENT", "SERVICE"): the kind, then the upper-cased product name,
  // "~", the configuration folder and "~", with every "\" made "$" and every blank "_".
  static std::wstring MakeMutexName(const std::wstring& kind, const std::wstring& productName,
                                    const std::wstring& configFolder);

 private:
  // The name of a kind for this process's product (brand, "&&" collapsed) and configuration folder.
  static std::wstring MutexName(const wchar_t* kind);
  static bool Acquire(const std::wstring& name, HANDLE& slot);
  static bool IsHeld(const std::wstring& name, HANDLE slot);

  HANDLE m_serviceMutex;
  HANDLE m_clientMutex;
};

class CStartupMutex {
 public:
  CStartupMutex();
  ~CStartupMutex();
  CStartupMutex(const CStartupMutex&) = delete;
  CStartupMutex& operator=(const CStartupMutex&) = delete;

  // Creates (or opens) the start-up mutex of the product and folder and waits for it at most 100 ms.
  // True when this process now owns it; on false the handle stays open until the object ends.
  bool Acquire(const std::wstring& productName, const std::wstring& configFolder);
  // Releases the mutex when this process owns it; otherwise does nothing. The handle stays open.
  void Release();

  // product + "_{3BA16EFB-0F5F-4c3e-A2FC-7C77D0BB8A23}_" + folder, "\" made "$" and blanks "_".
  static std::wstring MakeMutexName(const std::wstring& productName, const std::wstring& configFolder);

 private:
  HANDLE m_mutex;
  EventObject m_owned;  // set while this process owns the mutex
};

// The application's mutexes and the program's start-up mutex (null while none exists).
CApplicationMutex* g_AppMutex();
CStartupMutex* g_StartupMutex();

// The configuration folder + "\agent-status.xml".
std::wstring GetAgentStatusPath();
