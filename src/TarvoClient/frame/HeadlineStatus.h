// The headline of the status view: a markup static of four rows. Row 1 holds a small status image and
// this computer's connection state, row 2 the user's name and company, row 3 a login error, the time
// online or (developer mode) the server address, row 4 a notice in red: an update being downloaded, a new
// version, or the account's storage being full as a hyperlink to the web dashboard. Texts from the
// configuration, the scoreboard and the server are shown as text (escaped); the rows' own markup is not.
//
//   CHeadlineStatus headline(&host);
//   headline.Attach(control);
//   headline.Initialize();
//   headline.SetRowColor(0, -1);
//   ... on the view's timer: headline.Update();
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame/StatusPanelHost.h"
#include "ui/MarkupStatic.h"

class CHeadlineStatus : public CMarkupStatic, public platform::ui::IMouseHandler {
 public:
  // host is borrowed for the panel's life.
  explicit CHeadlineStatus(IStatusPanelHost* host);
  ~CHeadlineStatus() override;

  // Binds the control: the markup paints there and a click on its hyperlink opens the dashboard.
  void Attach(HWND control);
  // Background white.
  void Initialize();
  // Row 1 to 4, or -1 for all four; other rows do nothing.
  void SetRowColor(COLORREF color, int row);
  void Update();

  // Rows 1 to 3; any other number is row 4.
  const std::wstring& GetRowRef(int row) const;
  const std::wstring& GetStatusImage() const { return m_statusImage; }
  COLORREF GetRowColor(int row) const;

  void OnHyperlinkClick();
  bool LeftButtonClicked(HWND window, POINT client) override;

 private:
  CTarvoScoreboard* Scoreboard() const;
  // Whether the account's quota is known and nothing of it is left for this computer.
  bool IsAccountStorageFull(CTarvoScoreboard& board) const;
  // Reads the start-up text, the connection state and the server error.
  void Refresh(CTarvoScoreboard& board);
  bool IsStartingUp(CTarvoScoreboard& board) const;
  std::wstring& RowRef(int row);
  void SetRow(int row, const std::wstring& text);
  void SetRowText(int row, const std::wstring& text);
  void ClearRows();
  void SetStatusImage(const std::wstring& image);
  std::wstring OnlineTime() const;

  IStatusPanelHost* m_host;
  std::wstring m_initText;
  std::wstring m_serverError;
  std::wstring m_serverHost;
  int m_port = 0;
  int64_t m_onlineSeconds = 0;
  std::wstring m_versionUpdate;
  bool m_stopping = false;
  int m_onlineStatus = 0;
  COLORREF m_background = 0;
  std::array<COLORREF, 4> m_rowColors{};
  std::array<std::wstring, 4> m_rows;
  std::wstring m_statusImage;
  bool m_changed = false;
};
