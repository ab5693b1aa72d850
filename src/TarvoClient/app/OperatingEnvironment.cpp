/*
 * Measures the free space on the configuration drive and, on a maintenance tick, turns a shortage
 * into a disconnect request. The constructor and destructor maintain s_instance, the pointer that
 * g_OperatingEnvironment hands out.
 */
#include "app/OperatingEnvironment.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/SplitPath.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

std::atomic<COperatingEnvironment*> s_instance{nullptr};

}  // namespace

bool HasEnoughDiskSpace() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return true;
  const std::wstring root = CSplitPath(settings->GetConfigFolder()).GetDrive() + L"\\";
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return true;
  // Exactly 524288000 bytes still pass this test; one byte fewer fails.
  if (available.QuadPart < kMinimumFreeDiskSpace) return false;
  CClientConfiguration* configuration = g_Settings();
  // A true "low_disk_space" reports a shortage even with ample space; without a configuration the
  // measured space alone decides.
  return !(configuration && configuration->GetBool(L"low_disk_space"));
}

COperatingEnvironment::COperatingEnvironment(CServiceEngineBase* owner)
    : CTarvoEngineForServices(owner, L"COperatingEnvironment") {
  COperatingEnvironment* previous = s_instance.exchange(this);
  Check(previous == nullptr, "m_pSingleton == NULL", __LINE__, "OperatingEnvironment");
}

COperatingEnvironment::~COperatingEnvironment() {
  COperatingEnvironment* self = this;
  // Clears the pointer only while it still names this object, so an older instance going away
  // leaves its replacement registered.
  s_instance.compare_exchange_strong(self, nullptr);
}

void COperatingEnvironment::OnMaintenanceTimer() {
  if (HasEnoughDiskSpace()) return;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings || !settings->IsOnline()) return;
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestSoftDisconnect();
}

COperatingEnvironment* g_OperatingEnvironment() { return s_instance.load(); }
