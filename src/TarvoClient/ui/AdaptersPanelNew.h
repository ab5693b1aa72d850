// CAdaptersPanelNew is the network page of the settings sheet: one row per network connection, and for
// the chosen row whether the agent backs up over it, its proxy, its normal upload speed and a daily
// window of the fastest speed. The settings live per adapter in the sheet's copy of the network
// configuration; when the adapter that reaches the server cannot be found the page has one placeholder
// row whose settings are the agent-wide ones of the sheet's copy of the agent configuration.
//
// A worker lists the adapters and finds the one that routes to the server while the page is disabled
// behind "Loading Adapter Configurations..."; it hands its results to the UI thread, which fills the
// list (the route's adapter first), enables the page again whatever the worker found and selects the
// first row. While the page is active the service's bandwidth controller is suspended
// ("BandwidthControllerSuspend") and, each second while the current connection's row is shown (its
// setting not "Do not use Connection"), given the slider's speed ("BandwidthControllerSetSpeedLimit",
// bytes per second); leaving the page, closing the sheet or cancelling it resumes the controller once
// ("BandwidthControllerResume"), so suspensions and resumptions stay paired. Leaving the page writes
// every row's settings into the sheet's copies.
//
// UI thread only, but for the worker, which touches nothing of the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/network/NetworkAdapterInfo.h"
#include "protocol/network/NetworkConfiguration.h"
#include "ui/SettingsSheet.h"
#include "ui/WindowJob.h"
#include "win_commctrl.h"
#include "win_listviewevents.h"

constexpr int IDC_ADAPTERS_STATUS = 1394;
constexpr int IDC_ADAPTERS_LIST = 1386;
constexpr int IDC_ADAPTERS_USAGE_GROUP = 1397;
constexpr int IDC_ADAPTERS_BACKUP = 1363;
constexpr int IDC_ADAPTERS_SUSPEND = 1364;
constexpr int IDC_ADAPTERS_DO_NOT_USE = 1365;
constexpr int IDC_ADAPTERS_NO_ROAMING = 1395;
constexpr int IDC_ADAPTERS_PICTURE = 1381;
constexpr int IDC_ADAPTERS_NAME = 1382;
constexpr int IDC_ADAPTERS_PROXY_GROUP = 1431;
constexpr int IDC_ADAPTERS_PROXY_LABEL = 1385;
constexpr int IDC_ADAPTERS_PROXY_BUTTON = 1383;
constexpr int IDC_ADAPTERS_SPEED_GROUP = 1430;
constexpr int IDC_ADAPTERS_SPEED_LABEL = 1432;
constexpr int IDC_ADAPTERS_USAGE_TEXT = 1387;
constexpr int IDC_ADAPTERS_USAGE_BAR = 1391;
constexpr int IDC_ADAPTERS_SLIDER = 1388;
constexpr int IDC_ADAPTERS_SLOW = 1260;
constexpr int IDC_ADAPTERS_FAST = 1261;
constexpr int IDC_ADAPTERS_FASTEST = 1433;
constexpr int IDC_ADAPTERS_FROM_LABEL = 1247;
constexpr int IDC_ADAPTERS_FROM = 1239;
constexpr int IDC_ADAPTERS_TO_LABEL = 1248;
constexpr int IDC_ADAPTERS_TO = 1238;

// The settings of one row, kept from the row's making until the page goes: the adapter's item as the
// page edits it (backup setting, roaming flag, proxy with the credentials only when it requires
// authentication, outbound speed in KB/s, the speed-boost window in seconds after midnight; its
// adapter-uuid is filled when the row is stored).
struct AdapterPageEntry {
  const CNetworkAdapterInfo* adapter = nullptr;  // an adapter of the page's list, or its placeholder
  CNetworkConfigurationItem settings;
  bool isCurrent = false;
  bool isPlaceholder = false;
};

class CAdaptersPanelNew : public CSettingsPage, public platform::ui::IListViewHandler {
 public:
  CAdaptersPanelNew();
  ~CAdaptersPanelNew() override;

  int GetTemplateId() override { return kAdaptersPageId; }
  std::wstring GetStringSection() override { return L"ui.dialog.connections"; }
  // The page writes its settings into the copies when it is left.
  void SaveSettings() override {}
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // IListViewHandler: a new selection shows its row.
  void CellClicked(HWND, int, int, bool) override {}
  void SelectionChanged(HWND list, const std::vector<int>& rows) override;
  void HeaderClicked(HWND, int) override {}

  // The slider for a speed (KB/s): 10 to the maximum (100 on mobile broadband, else the account's
  // upload speed); a speed outside it (-1 for none) shows the maximum, one below 10 shows 10.
  void SetupSpeedSlider(int speed, bool mobileBroadband);
  // The usage bar from "int.outbound.socket.usage"; the label shows that rate where the brand has the
  // advanced bandwidth control (or in debug) while there is traffic, else the slider's normal speed.
  void UpdateUsage();
  // The row's new backup setting (the 3G warning first where it applies).
  void SetBackupSetting(int setting);
  // Asks, with the 3G warning, whether backup may run on the mobile-broadband connection.
  virtual bool ConfirmWirelessBackup();
  void OnChangeProxy();

  // The row's entry; null for a row that is not there.
  AdapterPageEntry* EntryOf(int row);
  int GetSelectedRow() const { return m_selectedRow; }

  // Where the worker takes the adapters and the route to the server from (tests; null: the system's).
  using AdapterList = std::vector<CNetworkAdapterInfo> (*)();
  using RouteFinder = bool (*)(const std::wstring& host, CNetworkAdapterInfo& adapter);
  static void SetAdapterSourceForTests(AdapterList list, RouteFinder route);

  // What the worker found: the adapters and, when found, the adapter of the server's route.
  struct LoadResult {
    std::vector<CNetworkAdapterInfo> adapters;
    bool routeFound = false;
    CNetworkAdapterInfo route;
  };

 private:
  void StartLoader();
  void OnAdaptersLoaded();
  void AddAdapterEntry(const CNetworkAdapterInfo& adapter, bool current);
  void AddPlaceholderEntry();
  void InsertRow(AdapterPageEntry* entry, const std::wstring& name, int image, const std::wstring& status,
                 const std::wstring& description);
  void ShowRow(int row);
  void SaveControls(AdapterPageEntry& entry);
  void ShowGroups(int backupSetting);
  void UpdateProxyLabel(const AdapterPageEntry& entry);
  void ApplyFastestSpeed();
  void SetPickerSeconds(int id, int64_t seconds);
  int64_t GetPickerSeconds(int id);
  void StoreEntries();
  void PostResume();

  std::vector<CNetworkAdapterInfo> m_adapters;  // the worker's list, kept while the page lives
  CNetworkAdapterInfo m_placeholder;
  std::vector<std::unique_ptr<AdapterPageEntry>> m_entries;
  int m_accountUp = 10, m_accountDown = 1000;
  int m_sliderSpeed = 0;
  int m_selectedRow = -1;
  int m_sliderRow = -1;  // the row the slider was set up for (the timer's speed is that row's)
  bool m_suspended = false;  // a suspension was posted and not yet resumed
  HBITMAP m_wiredBitmap = nullptr;
  HBITMAP m_wirelessBitmap = nullptr;
  HBITMAP m_stripBitmap = nullptr;
  HIMAGELIST m_images = nullptr;
  HBRUSH m_statusBrush = nullptr;
  HWND m_list = nullptr;
  CWindowJob<LoadResult> m_loader;
};
