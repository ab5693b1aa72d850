// The account page and the team chooser of the setup wizard.
//
// CTarvoAccountVerify (template 208): the account's e-mail address and password; both are trimmed and
// must keep two characters, and the brand may refuse them. A Next before anything was typed, on an
// empty name, refuses nothing: no value was given yet. The partner brand qev asks for its terms to
// be accepted first; VAR and some partner brands show no sign-up link.
// CSetupTeamChooser (template 405): one line per team of the account ("Connection: " before a guest
// team's); the first record whose line is the selected one is the chosen team.
#pragma once

#include <string>
#include <vector>

#include "ui/TarvoDialog.h"
#include "ui/MarkupStatic.h"
#include "ui/WebLink.h"
#include "ui/setup/AccountHandler.h"

constexpr UINT IDD_ACCOUNT_VERIFY = 208;
constexpr UINT IDD_SELECT_TEAM = 405;
constexpr int IDC_ACCOUNT_USER = 1001;
constexpr int IDC_ACCOUNT_PASSWORD = 1002;
constexpr int IDC_ACCOUNT_ACCEPT_TERMS = 1016;
constexpr int IDC_ACCOUNT_USER_LABEL = 1081;
constexpr int IDC_ACCOUNT_SIGN_UP = 1100;
constexpr int IDC_ACCOUNT_BRAND_MESSAGE = 1115;
constexpr int IDC_ACCOUNT_TERMS_LINK = 1274;
constexpr int IDC_ACCOUNT_MESSAGE2 = 1276;
constexpr int IDC_TEAM_HEADER = 1427;
constexpr int IDC_TEAM_LIST = 1429;

class CTarvoAccountVerify : public CTarvoDialog {
 public:
  explicit CTarvoAccountVerify(CAccountHandlerCallback* controller);

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // The string-table key (or the brand's message) of the last refusal; empty when none.
  const std::wstring& GetRefusal() const { return m_refusal; }
  // The sign-up page: the service's web address + "signup", over https.
  static std::wstring SignUpAddress();
  // The brand message's and the terms' links as shown (empty markup when shown as plain text).
  const CWebLink& BrandMessageLink() const { return m_brandMessage; }
  const CWebLink& TermsLink() const { return m_termsLink; }

 protected:
  // The checks of Next in order; false (with a balloon on the field) at the first failure.
  bool SaveFields();
  void Refuse(int field, const std::wstring& key);

  CWebLink m_signUp;
  CWebLink m_brandMessage;  // when the brand gives the message a link
  CWebLink m_termsLink;
  std::wstring m_refusal;
  bool m_opened = false;  // the initialisation is over: a change of a field from then on is the user's
  bool m_typed = false;   // the user changed the name or the password since the page opened
};

class CSetupTeamChooser : public CTarvoDialog {
 public:
  CSetupTeamChooser(CAccountHandlerCallback* controller, const std::vector<SetupTeamRecord>& teams);

  BOOL OnInitDialog() override;
  void OnOK() override;

  // The list's line of a team.
  static std::wstring LineOf(const SetupTeamRecord& team);
  const std::wstring& GetRefusal() const { return m_refusal; }

 protected:
  std::vector<SetupTeamRecord> m_teams;
  CMarkupStatic m_header;
  std::wstring m_refusal;
};
