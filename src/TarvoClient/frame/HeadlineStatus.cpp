/*
 * Turns the polled state of the scoreboard, the client configuration and the backup quota into one
 * markup document of four rows and a status image. Each Update first checks the quota, then lets
 * Refresh copy the connection state into members, fills the rows from them and expands a template.
 * The row and image setters compare with the stored value and raise m_changed only on a
 * difference; Update paints only when that flag is up. Rows are stored as finished markup, so text
 * from outside has to go through SetRowText, which escapes it. A click on a hyperlink in the
 * painted document goes back through the host.
 */
#include "frame/HeadlineStatus.h"

#include <cstdint>
#include <map>

#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "Core/StringUtil.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// Takes the image's place when there is no state to show; it is white to vanish on the white
// background that Initialize sets.
const wchar_t kHeadlineBlankImage[] = L"<Rectangle Width='12' Height='12' Stroke='White' Fill='White'/>";
// The brand bitmaps of the status image.
constexpr int kHeadlineOnlineBitmap = 5;
constexpr int kHeadlineConnectingBitmap = 4;
constexpr int kHeadlineDisconnectedBitmap = 3;
// A COLORREF holds its bytes as 0x00BBGGRR, so the low byte is the red one.
constexpr COLORREF kHeadlineRed = 0x0000FF;

std::wstring HeadlineImage(int bitmap) { return BrandMarkupImageTag(bitmap, 16, 16); }

// The server's login error codes and the names of their texts under "error.connect.".
const std::map<std::wstring, std::wstring>& ServerErrorNames() {
  // Built on the first call and kept for the life of the process, so the returned reference and
  // iterators into it stay valid.
  static const std::map<std::wstring, std::wstring> names = {
      {L"ACCOUNT_DEACTIVATED", L"deactivated"},
      {L"ACCOUNT_UNDER_MAINTENANCE", L"maintenance"},
      {L"AGENT_ALREADY_CONNECTED", L"already_connected"},
      {L"AGENT_TOO_OLD", L"too_old"},
      {L"UNKNOWN_ERROR", L"unknown_error"},
      {L"LOGIN_DENIED_SCRIPT", L"unknown_error"},
      {L"GUEST_ACCOUNT", L"guest_account"},
      {L"REMOTE_COMPUTER_DISABLED", L"disabled"},
      {L"AGENT_COUNT_EXCEEDED", L"too_many"},
      {L"AUTHENTICATION_FAILED", L"authentication_failed"},
      {L"TICKET_ERROR", L"ticket_error"},
      {L"BAD_HASH", L"bad_hash"},
      {L"AGENT_DELETED", L"agent_deleted"},
      {L"NO_KEY_FOR_AGENT", L"no_key_for_agent"},
  };
  return names;
}

// Grid row 0 and column 0 are left without content, so each text's Grid.Row equals its headline
// row number. The names between percent signs must match the keys of the map in Update. Rows 1 and
// 2 get their bold type here, while row 4 brings its own tags.
const wchar_t kHeadlineTemplate[] =
    L"<StackPanel Background='%bg%'><Grid><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/></Grid.RowDefinitions><StackPanel Orientation='Horizontal' Grid.Row='1' Grid.Column='1' VerticalAlignment='Center'>%status_icon%<TextBlock Background='%bg%' Foreground='%fg1%' HorizontalAlignment='Left' FontSize='14' Margin='4,0,0,0'><Bold>%row1%</Bold></TextBlock></StackPanel><TextBlock Grid.Row='2' Grid.Column='1' Background='%bg%' Foreground='%fg2%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='11'><Bold>%row2%</Bold></TextBlock><TextBlock Grid.Row='3' Grid.Column='1' Background='%bg%' Foreground='%fg3%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='11'>%row3%</TextBlock><TextBlock Grid.Row='4' Grid.Column='1' Background='%bg%' Foreground='%fg4%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='11'>%row4%</TextBlock></Grid></StackPanel>";
}  // namespace

CHeadlineStatus::CHeadlineStatus(IStatusPanelHost* host) : m_host(host) {}

// Unbinds first, so that the control does not keep a mouse handler pointing at a destroyed object.
CHeadlineStatus::~CHeadlineStatus() { Attach(nullptr); }

void CHeadlineStatus::Attach(HWND control) {
  // The old window has to be released before the base class takes the new one, as GetSafeHwnd
  // would then no longer give it. The IsWindow check covers a control that was destroyed in the
  // meantime.
  if (HWND old = GetSafeHwnd(); old && IsWindow(old)) platform::ui::SetMouseHandler(old, nullptr);
  CMarkupStatic::Attach(control);
  if (control) platform::ui::SetMouseHandler(control, this);
}

void CHeadlineStatus::Initialize() { m_background = 0xFFFFFF; }

// A color alone does not raise m_changed; it shows with the next document that is built.
void CHeadlineStatus::SetRowColor(COLORREF color, int row) {
  if (row == -1) m_rowColors.fill(color);
  else if (row >= 1 && row <= 4) m_rowColors[static_cast<size_t>(row - 1)] = color;
}

COLORREF CHeadlineStatus::GetRowColor(int row) const {
  return row >= 1 && row <= 4 ? m_rowColors[static_cast<size_t>(row - 1)] : m_rowColors[3];
}

const std::wstring& CHeadlineStatus::GetRowRef(int row) const {
  return row >= 1 && row <= 3 ? m_rows[static_cast<size_t>(row - 1)] : m_rows[3];
}

// Shares the row mapping of GetRowRef; the cast is allowed because this method runs on a non-const
// object, whose rows are not const either.
std::wstring& CHeadlineStatus::RowRef(int row) { return const_cast<std::wstring&>(GetRowRef(row)); }

void CHeadlineStatus::SetRow(int row, const std::wstring& text) {
  std::wstring& stored = RowRef(row);
  if (stored == text) return;
  stored = text;
  m_changed = true;
}

// The escaped form is what gets stored and compared. Use SetRow directly only for text that is
// already markup, such as row 4.
void CHeadlineStatus::SetRowText(int row, const std::wstring& text) { SetRow(row, XmlEscape(text)); }

void CHeadlineStatus::SetStatusImage(const std::wstring& image) {
  // A new image is drawn like a changed row.
  if (image == m_statusImage) return;
  m_statusImage = image;
  m_changed = true;
}

// Leaves row 4 alone, because Update sets that row separately after rows 1 to 3.
void CHeadlineStatus::ClearRows() {
  // Emptied rows are drawn empty: a row that had text counts as changed.
  for (size_t i = 0; i < 3; ++i) {
    if (m_rows[i].empty()) continue;
    m_rows[i].clear();
    m_changed = true;
  }
  SetStatusImage(kHeadlineBlankImage);
}

void CHeadlineStatus::OnHyperlinkClick() {
  if (m_host) m_host->OpenDashboard();
}

bool CHeadlineStatus::LeftButtonClicked(HWND, POINT client) {
  // Returning false outside a hyperlink reports the click as not handled here.
  if (HyperlinkAt(client).empty()) return false;
  OnHyperlinkClick();
  return true;
}

CTarvoScoreboard* CHeadlineStatus::Scoreboard() const { return m_host ? m_host->Scoreboard() : nullptr; }

// Subtracts the use of the other computers and of this one from the total. With a total of 100, 60
// used elsewhere and 40 here, 0 is left and the answer is true; with 39 here it is false. Without
// a backup configuration, or with a total of -1, 0 or INT64_MAX, the storage does not count as
// full.
bool CHeadlineStatus::IsAccountStorageFull(CTarvoScoreboard& board) const {
  CTarvoBackupConfiguration* configuration = m_host ? m_host->BackupConfiguration() : nullptr;
  if (!configuration) return false;
  QuotaRecord quota;
  configuration->GetQuota(quota);
  if (quota.totalQuota == -1 || quota.totalQuota == INT64_MAX || quota.totalQuota == 0) return false;
  int percent = 0;
  int64_t copied = 0, runBytes = 0, secondsLeft = 0, bytesLeft = 0;
  // While GetStorageStatus reports true, the scoreboard's total stands for this computer's share,
  // otherwise the quota record's figure. The four other results are needed only to make the call.
  const int64_t pending = board.GetStorageStatus(percent, copied, runBytes, secondsLeft, bytesLeft)
                              ? board.GetStorageTotalBytes()
                              : quota.totalThisComputer;
  return quota.totalQuota - quota.totalOtherComputers - pending <= 0;
}

bool CHeadlineStatus::IsStartingUp(CTarvoScoreboard& board) const {
  CClientConfiguration* configuration = g_ClientSettings();
  return configuration && configuration->GetSequentialStartup() && !board.IsInitCompleted();
}

void CHeadlineStatus::Refresh(CTarvoScoreboard& board) {
  // Read only during start-up; afterwards the member keeps its last text.
  if (IsStartingUp(board)) m_initText = board.GetInitText();
  std::wstring userName;
  bool usingSsl = false;
  m_onlineStatus = board.GetConnectionInfo(userName, m_onlineSeconds, usingSsl, m_serverHost, m_port, m_versionUpdate);
  m_serverError = board.GetServerError();
  m_stopping = false;
  // Has to follow GetConnectionInfo, which fills m_onlineSeconds: the zero set here overrides that
  // value, so Update shows no online time in these states.
  switch (board.GetCommActive()) {
    case 0:
    case 1:
      m_onlineSeconds = 0;
      break;
    case 3:
      m_stopping = true;
      m_onlineSeconds = 0;
      break;
    default:
      break;
  }
}

// Splits the seconds into units and leaves out those that are zero. 93784 s gives 1 day, 2 hours,
// 3 minutes and 4 seconds; the seconds appear only when the minutes are zero, so they are dropped
// here, whereas 3605 s shows 1 hour and 5 seconds. One unit takes the singular text.
std::wstring CHeadlineStatus::OnlineTime() const {
  const int64_t s = m_onlineSeconds;
  const int64_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60, seconds = s % 60;
  CLocalizedMessage message(L"ui.main.onlinefor");
  message.SetParam(L"days", days);
  message.SetParam(L"hours", hours);
  message.SetParam(L"minutes", minutes);
  message.SetParam(L"seconds", seconds);
  std::wstring text = message.GetText(L"preamble") + L" ";
  if (days > 0) text += message.GetText(days == 1 ? L"day" : L"days") + L" ";
  if (hours > 0) text += message.GetText(hours == 1 ? L"hour" : L"hours") + L" ";
  if (minutes > 0) text += message.GetText(minutes == 1 ? L"minute" : L"minutes") + L" ";
  else if (seconds > 0) text += message.GetText(seconds == 1 ? L"second" : L"seconds") + L" ";
  return text;
}

void CHeadlineStatus::Update() {
  CTarvoScoreboard* board = Scoreboard();
  if (!board) return;
  const bool full = IsAccountStorageFull(*board);
  Refresh(*board);
  if (IsStartingUp(*board)) {
    // The start-up text is kept for row 1; the document is built again once the start-up is over.
    ClearRows();
    SetRow(1, m_initText);
    return;
  }

  CClientConfiguration* configuration = g_ClientSettings();
  const std::wstring fullName = configuration ? configuration->GetFullName() : std::wstring();
  const std::wstring company = configuration ? configuration->GetCompanyName() : std::wstring();
  CLocalizedMessage message(L"ui.main.html");
  // The e-mail address stands in for an empty full name.
  message.SetParam(L"name", fullName.empty() && configuration ? configuration->GetEmail() : fullName);
  message.SetParam(L"team", company.empty() ? std::wstring() : L"(" + company + L")");
  message.SetParam(L"machine", configuration ? configuration->GetDesktopName() : std::wstring());

  // The lambda lets its early returns end the work on rows 1 to 3 while row 4 and the painting
  // below still run.
  [&] {
    // Connect state 2 goes on to the ordinary rows. States 0 and 1 show a single line, and any
    // other leaves rows 1 to 3 empty with the blank image.
    if (board->IsClientServerMode() && board->GetConnectState() != 2) {
      ClearRows();
      const int state = board->GetConnectState();
      if (state == 1) {
        SetStatusImage(HeadlineImage(kHeadlineConnectingBitmap));
        SetRowText(1, GetUIString(L"ui.main.headline.srv_connecting", L""));
      } else if (state == 0) {
        SetStatusImage(HeadlineImage(kHeadlineDisconnectedBitmap));
        SetRowText(1, GetUIString(L"ui.main.headline.connect_failed", L""));
      }
      return;
    }
    if (m_stopping) {
      ClearRows();
      SetStatusImage(HeadlineImage(kHeadlineDisconnectedBitmap));
      SetRowText(1, message.GetText(L"disconnecting"));
      return;
    }

    std::wstring row1;
    switch (m_onlineStatus) {
      case -1:
        row1 = message.GetText(L"sharingdisabled");
        break;
      case CON_DISCONNECTED: {
        // Read once, so that image and text are chosen from the same value. Value 1 pairs the
        // disconnected image with the starting text, value 2 the connecting image with its own
        // text.
        const int comm = board->GetCommActive();
        SetStatusImage(HeadlineImage(comm == 2 ? kHeadlineConnectingBitmap : kHeadlineDisconnectedBitmap));
        row1 = message.GetText(comm == 1 ? L"startingconnect" : comm == 2 ? L"connecting" : L"agentdisconnected");
        break;
      }
      case CON_CONNECTING:
      case CON_LOGGING_IN:
        SetStatusImage(HeadlineImage(kHeadlineConnectingBitmap));
        row1 = message.GetText(L"connecting");
        break;
      case CON_ONLINE:
        SetStatusImage(HeadlineImage(kHeadlineOnlineBitmap));
        row1 = message.GetText(L"onlinemask");
        break;
      case CON_AWATING_RETRY_CONNECT:
        SetStatusImage(HeadlineImage(kHeadlineDisconnectedBitmap));
        row1 = message.GetText(L"retryconnect");
        break;
      case CON_ON_HOLD: {
        static const std::map<std::wstring, std::wstring> kReasons = {
            {L"disk_space", L"error_disk_space"},
            {L"backup_dontuseConnection", L"error_connection_disabled"},
            {L"backup_warning", L"error_backup_warning"},
        };
        // A reason outside the table leaves row1 empty and the image as it was.
        const auto reason = kReasons.find(board->GetOnHoldReason());
        if (reason != kReasons.end()) {
          SetStatusImage(HeadlineImage(kHeadlineDisconnectedBitmap));
          row1 = message.GetText(reason->second);
        }
        break;
      }
      default:
        break;
    }
    SetRowText(1, row1);
    SetRowText(2, message.GetText(L"onlinemask2"));

    std::wstring row3;
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    // The first condition that holds wins: a disabled agent, then a server error, then the online
    // time, then the server address for developers.
    if (settings && settings->IsAgentDisabled()) {
      row3 = GetUIString(L"error.connect.disabled", L"");
    } else if (!m_serverError.empty()) {
      const auto known = ServerErrorNames().find(m_serverError);
      // A code without an entry is shown as received; SetRowText escapes it below.
      row3 = known != ServerErrorNames().end() ? GetUIString(L"error.connect." + known->second, L"") : m_serverError;
    } else if (m_onlineSeconds > 60 && board->IsOnline()) {
      row3 = OnlineTime();
    } else if (settings && settings->IsDeveloperDebug() && m_onlineStatus >= CON_CONNECTING &&
               m_onlineStatus <= CON_ONLINE && !m_serverHost.empty() && m_port > 0) {
      row3 = m_serverHost + L":" + std::to_wstring(m_port);
    }
    // While the storage is full, row 3 keeps what it showed.
    if (!full) SetRowText(3, row3);
  }();

  std::wstring row4;
  // Row 4 has one notice at a time: a running download hides the version text, and either of them
  // hides the full-storage link.
  if (board->IsUpdaterDownloading()) {
    row4 = L"<Bold>" + GetUIString(L"ui.main.downloading_update", L"") + L"</Bold>";
  } else if (!m_versionUpdate.empty()) {
    // The version text comes from the server: shown as text.
    row4 = L"<Bold>" + XmlEscape(m_versionUpdate) + L"</Bold>";
  } else if (full) {
    // The Hyperlink tag must reach the document unescaped, as LeftButtonClicked reacts only where
    // HyperlinkAt finds a link.
    row4 = L"<Hyperlink Foreground=\"#00FF0000\"><Bold>" + GetUIString(L"ui.main.account_quotamsg", L"") +
           L"</Bold></Hyperlink>";
  }
  if (!row4.empty()) m_rowColors[3] = kHeadlineRed;
  SetRow(4, row4);

  // The flag also carries over from start-up, where Update returns before this point, so those
  // changes are painted by the first full pass.
  if (!m_changed) return;
  const std::map<std::wstring, std::wstring> values = {
      {L"row1", m_rows[0]},
      {L"row2", m_rows[1]},
      {L"row3", m_rows[2]},
      {L"row4", m_rows[3]},
      {L"fg1", ColorToMarkupText(m_rowColors[0])},
      {L"fg2", ColorToMarkupText(m_rowColors[1])},
      {L"fg3", ColorToMarkupText(m_rowColors[2])},
      {L"fg4", ColorToMarkupText(m_rowColors[3])},
      {L"bg", ColorToMarkupText(m_background)},
      {L"status_icon", m_statusImage},
  };
  SetMarkupText(CPlaceholderMap(values).Expand(kHeadlineTemplate));
  m_changed = false;
}
