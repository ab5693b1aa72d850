// The current-activity panel of the status view: a markup static with up to two sections, the synced
// projects ("Workplace") and the backup, each with its header image, a bold header, a line of totals and
// a line of the current state with a small state image. At most one hyperlink shows in the panel (the
// projects section is computed first): backup folder selection, the web dashboard when a project is over
// its quota, the locked files, or the sync violations. The panel reads the client scoreboard, the
// client's project list, the backup configuration and the feature switches; which sections show follows
// the backup ('B') and projects ('2') features.
//
//   CCurrentActivityStatus panel(&host);
//   panel.Attach(control);       // paints there; a click on its hyperlink opens the link's place
//   panel.Configure();           // once, when the view is first shown
//   panel.Update();              // on the view's timer
//
// User-interface thread only. The project list's answer only marks the list as arrived; its totals are
// read on the user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Core/RFThread.h"
#include "frame/StatusPanelHost.h"
#include "synchost/SyncProjectList.h"
#include "ui/MarkupStatic.h"

class CCurrentActivityStatus : public CMarkupStatic, public platform::ui::IMouseHandler {
 public:
  // The hyperlink shown in this update.
  enum LinkKind { kNoLink = 0, kBackupLink = 1, kQuotaLink = 2, kLocksLink = 3, kViolationsLink = 4 };

  // The subscribed projects, with their totals.
  class MyProjectList : public CClientSyncProjectList {
   public:
    explicit MyProjectList(CCurrentActivityStatus* owner) : m_owner(owner) {}
    ~MyProjectList() override = default;
    // Asks for the subscribed projects unless more than 5 s have not passed since the last request
    // (a clock that went back counts as not passed); forced: at once.
    void RequestUpdate(bool force);
    // Where the list answers: marks it as arrived.
    void OnProjectListChanged(bool result) override;
    // When a list has arrived since the last call: recomputes the totals from it; whether one had.
    bool TakeArrived();
    // Whether a list arrived that no update took yet.
    bool HasArrived() const { return m_arrived.IsSet(); }

    int64_t totalFiles = 0;
    int64_t totalFolders = 0;
    int64_t totalBytes = 0;
    int64_t projectCount = 0;
    int64_t lastUpdateRequest = 0;

   private:
    friend class CCurrentActivityStatus;
    CCurrentActivityStatus* m_owner;
    EventObject m_arrived{true};
  };

  // host is borrowed for the panel's life.
  explicit CCurrentActivityStatus(IStatusPanelHost* host);
  ~CCurrentActivityStatus() override;

  // Binds the control: the markup paints there and its clicks reach OnHyperlinkClick; null unbinds.
  void Attach(HWND control);
  void Configure();
  void Update();
  MyProjectList& ProjectList() { return m_projects; }

  // section 1 (projects) or 2 (backup), line 1 or 2.
  std::wstring GetLine(int section, int line) const;
  const std::wstring& GetLineRef(int section, int line) const;
  // The markup of the section's state image (empty when none was set yet).
  const std::wstring& GetStateImage(int section) const { return section == 1 ? m_projectImage : m_backupImage; }
  LinkKind GetLinkKind() const { return m_linkKind; }

  void SetWhiteBackground() { m_background = 0xFFFFFF; }
  void SetBlackText() { m_textColor = 0; }

  // Opens the place of the hyperlink shown; nothing when none shows.
  void OnHyperlinkClick();
  bool LeftButtonClicked(HWND window, POINT client) override;

 private:
  CTarvoScoreboard* Scoreboard() const;
  void GetSyncStatus(int64_t& folders, int64_t& files, int64_t& bytes, int64_t& projects, bool& overQuota);
  void SetLine(int section, int line, const std::wstring& text);
  std::wstring& LineRef(int section, int line);
  std::wstring BuildLink(const std::wstring& key, const std::map<std::wstring, std::wstring>& values,
                         const std::wstring& tag, const std::wstring& color, LinkKind kind);
  void UpdateProjects(CTarvoScoreboard& board);
  void UpdateBackup(CTarvoScoreboard& board);

  IStatusPanelHost* m_host;
  COLORREF m_background = 0;
  COLORREF m_textColor = 0;
  int64_t m_lastStatusRequest = 0;
  bool m_changed = false;
  std::wstring m_projectLine1, m_projectLine2, m_projectImage;
  std::wstring m_backupLine1, m_backupLine2, m_backupImage;
  LinkKind m_linkKind = kNoLink;
  MyProjectList m_projects{this};
};
