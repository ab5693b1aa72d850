// The process-wide values of the user interface that exist before any window: the markup templates that
// dialogs and panels fill with texts ("%name%" placeholders, filled with FillMarkupTemplate), the files
// the configuration-folder clean-up keeps, the project status map, and an upper-case copy of a text.
// Templates and the keep list never change; the map belongs to the project status page (UI thread).
#pragma once

#include <map>
#include <string>

// The mass-delete warning dialog CFileDeleteWarningDlg; 555 characters.
extern const wchar_t DeleteWarningMarkup[556];
// The lock editor dialog CLockEditorDialog; 169 characters.
extern const wchar_t IconMessageMarkup[170];
// The permission move/delete dialog CSyncPermissionsMoveDeleteDialog, its message text; 102 characters.
extern const wchar_t PermissionMoveDeleteMarkup[103];
// The two command buttons of CSyncPermissionsMoveDeleteDialog (icons 435 and 436); 448 characters.
extern const wchar_t MarkupButtonTemplate[449];
// The projects-folder warning dialog CMpfWarning; 271 characters.
extern const wchar_t ProjectsFolderWarningMarkup[272];
// The storage progress page CStorageProgressDialog; 658 characters.
extern const wchar_t TwoRowProgressMarkup[659];
// The restore status dialog CRestoreStatusDialog; 895 characters.
extern const wchar_t ThreeRowProgressMarkup[896];
// The project status page CProjectStatusPanel, as 8-bit text; 1204 characters.
extern const char SyncProgressMarkup[1205];
// The activity panel CCurrentActivityStatus, projects and backup sections; 2096 characters.
extern const wchar_t ActivityPanelMarkup[2097];
// The activity panel, backup section alone; 1189 characters.
extern const wchar_t ActivityBackupMarkup[1190];
// The activity panel, projects section alone; 1210 characters.
extern const wchar_t ActivityProjectsMarkup[1211];
// The headline panel CHeadlineStatus; 1029 characters.
extern const wchar_t HeadlineMarkup[1030];
// The about dialog CAboutDialog; 2546 characters.
extern const wchar_t AboutMarkup[2547];
// The two-factor set-up page CSetup2FactorAuthentication; 252 characters.
extern const wchar_t TwoFactorEmailMarkup[253];
// The two-factor set-up page CSetup2FactorAuthentication; 160 characters.
extern const wchar_t TwoFactorDataMarkup[161];
// The what's-new page CSetupWhatsNew; 1511 characters.
extern const wchar_t WhatsNewMarkup[1512];
// The what's-new page CSetupWhatsNew; 148 characters.
extern const wchar_t WhatsNewQuestionMarkup[149];
// CSetupTeamChooser, the choice-of-team page of the account set-up; 53 characters.
extern const wchar_t TeamChooserMarkup[54];

// "tarvoclient.cfg", "tarvoshares.cfg", "TarvoBackup.cfg.xml", "tarvoclient.log".
extern const wchar_t* const ConfigFolderKeepList[4];
// Whether the clean-up keeps the name: one of the list, compared without regard to case.
bool IsKeptConfigFile(const std::wstring& name);

class CProjectStatus;
// The project status page's entries by id; empty at start-up.
std::map<int, CProjectStatus*>& ProjectStatusMap();

// The text with each character through the C run time's upper-case conversion.
std::wstring ToUpperCopy(const std::wstring& text);
