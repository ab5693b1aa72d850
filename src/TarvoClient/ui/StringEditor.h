// The localisation editor, a developer and translator tool: every built-in string-table key with its
// built-in English text and the text in use, an edit box for the translation, loading and saving string
// files ("*.strings", key=value), applying the edited texts to the running agent (OK), and the brand
// placeholders with what they expand to under the current brand.
//
//   CStringEditor editor(mainWindow);
//   editor.DoModal();   // IDOK: the working texts are now the string table's
//
// Texts show in their written form: line feeds, carriage returns and tabs as "\n", "\r" and "\t", so
// that each fits its box as one line; a typed "\n" stays those two characters until a text is applied
// or saved and read back. UI thread only.
#pragma once

#include <map>
#include <string>

#include "afxwin.h"

constexpr UINT IDD_STRING_EDITOR = 312;
constexpr int IDC_STRINGS_KEYS = 1008;
constexpr int IDC_STRINGS_ORIGINAL = 1001;
constexpr int IDC_STRINGS_TRANSLATED = 1190;
constexpr int IDC_STRINGS_MACROS = 1196;
constexpr int IDC_STRINGS_LOAD = 1189;
constexpr int IDC_STRINGS_SAVE_AS = 1193;

class CStringEditor : public CDialog {
 public:
  explicit CStringEditor(HWND parent);

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  const std::map<std::wstring, std::wstring>& GetWorkingTexts() const { return m_working; }
  const std::wstring& GetCurrentFile() const { return m_currentFile; }
  const std::wstring& GetCurrentKey() const { return m_currentKey; }

 private:
  // The selection change of the key list: the box's text to the current key, then the selected key's
  // texts into the boxes.
  void OnSelectionChange();
  // The current key's texts into both boxes.
  void ShowCurrentKey();
  // The translated box's text as the current key's working text.
  void StoreTranslatedBox();
  void OnLoad();
  void OnSaveAs();
  // The file dialog of "Load..." and "Save As..."; true with the chosen path.
  bool ChooseFile(bool save, const std::wstring& initialPath, std::wstring& chosen);

  std::map<std::wstring, std::wstring> m_builtIn;
  std::map<std::wstring, std::wstring> m_working;
  std::wstring m_currentFile;
  std::wstring m_currentKey;
};
