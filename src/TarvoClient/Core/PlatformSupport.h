// The typed registry layer of the configuration code. The entry point constructs the one
// PlatformSupport, installs a CPlatformWindowsStd as its implementation and removes both at the end of
// the process; every user reaches it through PlatformSupport::m_pSingleton (null-checked where the layer
// may be absent). Each operation opens a CRegistryKey on the location for that one call; numbers are
// stored as REG_SZ decimal text and read from REG_SZ or REG_DWORD. Single writes report nothing to the
// caller; WriteValues (a whole store's save) tells whether its values were kept.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ByteBuffer.h"
#include "engine/MaintenanceThread.h"
#include "RegistryKey.h"
#include "win_registry.h"

class CPlatform : public IMaintenanceTimerNotification {
 public:
  virtual ~CPlatform() = default;
  virtual void WriteNumber(const RegistryLocation& location, const std::wstring& name, int32_t number) = 0;
  virtual void WriteString(const RegistryLocation& location, const std::wstring& name, const std::wstring& text) = 0;
  // Out untouched on failure.
  virtual bool ReadNumber(const RegistryLocation& location, const std::wstring& name, int32_t& number) = 0;
  // Clears the out text on failure; a failure other than a missing value is logged at Trace under "PLA".
  virtual bool ReadString(const RegistryLocation& location, const std::wstring& name, std::wstring& text) = 0;
  virtual void WriteBinary(const RegistryLocation& location, const std::wstring& name, const CByteBuffer& data) = 0;
  virtual void ReadBinary(const RegistryLocation& location, const std::wstring& name, CByteBuffer& data) = 0;
  virtual void DeleteValue(const RegistryLocation& location, const std::wstring& name) = 0;
  virtual void ReadAllStrings(const RegistryLocation& location, std::map<std::wstring, std::wstring>& values) = 0;
  virtual void ReadAllBinary(const RegistryLocation& location, std::map<std::wstring, CByteBuffer>& values) = 0;
  virtual std::wstring GetLocalAppDataFolder() = 0;
  virtual void Reserved() = 0;
  virtual void Shutdown() = 0;
  // Writes every text value (REG_SZ), then every binary value (REG_BINARY), through one key in one
  // registry transaction: true when all of them were kept; otherwise none was (a failure is logged at
  // Trace under "PLA").
  virtual bool WriteValues(const RegistryLocation& location, const std::map<std::wstring, std::wstring>& strings,
                           const std::map<std::wstring, CByteBuffer>& binaries) = 0;
};

// The registry implementation. Numbers it read are kept with the registry's mark of the moment
// (platform::GetRegistryMark) and given again while the mark stays the same: values read every second
// (the debug switch) cost a stat of the database's files instead of two database transactions.
class CPlatformWindowsStd : public CPlatform {
 public:
  CPlatformWindowsStd() = default;
  void OnMaintenanceTimer(const wchar_t* timerName) override;
  void WriteNumber(const RegistryLocation& location, const std::wstring& name, int32_t number) override;
  void WriteString(const RegistryLocation& location, const std::wstring& name, const std::wstring& text) override;
  bool ReadNumber(const RegistryLocation& location, const std::wstring& name, int32_t& number) override;
  bool ReadString(const RegistryLocation& location, const std::wstring& name, std::wstring& text) override;
  void WriteBinary(const RegistryLocation& location, const std::wstring& name, const CByteBuffer& data) override;
  void ReadBinary(const RegistryLocation& location, const std::wstring& name, CByteBuffer& data) override;
  void DeleteValue(const RegistryLocation& location, const std::wstring& name) override;
  void ReadAllStrings(const RegistryLocation& location, std::map<std::wstring, std::wstring>& values) override;
  void ReadAllBinary(const RegistryLocation& location, std::map<std::wstring, CByteBuffer>& values) override;
  std::wstring GetLocalAppDataFolder() override;
  void Reserved() override {}
  void Shutdown() override {}
  bool WriteValues(const RegistryLocation& location, const std::map<std::wstring, std::wstring>& strings,
                   const std::map<std::wstring, CByteBuffer>& binaries) override;

 private:
  struct KeptNumber {
    platform::RegistryMark mark;
    bool found = false;
    int32_t number = 0;
  };
  std::mutex m_keptLock;
  std::map<std::wstring, KeptNumber> m_keptNumbers;  // by root, view, path and name; under m_keptLock
};

class PlatformSupport {
 public:
  // Asserts that no other instance was made and becomes the singleton.
  PlatformSupport();
  // Deletes the implementation if still set, without its Shutdown; the singleton pointer stays.
  ~PlatformSupport();
  PlatformSupport(const PlatformSupport&) = delete;
  PlatformSupport& operator=(const PlatformSupport&) = delete;

  // Takes ownership of the implementation.
  void SetImplementation(CPlatform* implementation);
  // Calls the implementation's Shutdown, deletes it; the forwarders then report a failed check.
  void Shutdown();

  // Forwarders; without an implementation each reports Check("FALSE") (ReadNumber silently) and does
  // nothing or returns false.
  void WriteString(const RegistryLocation& location, const std::wstring& name, const std::wstring& text);
  bool ReadString(const RegistryLocation& location, const std::wstring& name, std::wstring& text);
  void WriteNumber(const RegistryLocation& location, const std::wstring& name, int32_t number);
  bool ReadNumber(const RegistryLocation& location, const std::wstring& name, int32_t& number);
  void WriteBinary(const RegistryLocation& location, const std::wstring& name, const CByteBuffer& data);
  void ReadBinary(const RegistryLocation& location, const std::wstring& name, CByteBuffer& data);
  void DeleteValue(const RegistryLocation& location, const std::wstring& name);
  void ReadAllStrings(const RegistryLocation& location, std::map<std::wstring, std::wstring>& values);
  void ReadAllBinary(const RegistryLocation& location, std::map<std::wstring, CByteBuffer>& values);
  // False without an implementation (no check is reported).
  bool WriteValues(const RegistryLocation& location, const std::map<std::wstring, std::wstring>& strings,
                   const std::map<std::wstring, CByteBuffer>& binaries);

  std::unique_ptr<CPlatform> impl;  // owned; null before SetImplementation and after Shutdown
  static PlatformSupport* m_pSingleton;
};

// Shuts down the instance that the entry point made (PlatformSupport::Shutdown), if any.
void ShutdownPlatformSupport();

// The user's local application-data folder, or empty when the shell cannot resolve it.
std::wstring GetLocalAppDataFolder();
