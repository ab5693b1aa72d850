// The localisation of dialog templates: an extended template (DLGTEMPLATEEX) is copied unit by unit
// with every caption of the form "%name" (the dialog's title and the items' titles) replaced by the text
// the lookup gives for the name. The copy grows as needed, so a translation longer than the original
// still fits. Other templates are left alone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win_resource.h"
#include "win_types.h"
#include "win_window.h"

// Reads the template (size bytes) and writes the localised copy to out. False, out empty, for a
// template that is not extended or that ends before its last item (it is then used unchanged).
bool LocalizeDialogTemplate(const void* dialogTemplate, size_t size,
                            const std::function<std::wstring(const std::wstring& name)>& lookup,
                            std::vector<WORD>& out);

// The style of the program's own popup dialogs: popup, caption, system menu, modal frame.
inline constexpr DWORD kPopupDialogStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;
// The set-up pages': the same with the dialog's own font; their controls are visible children.
inline constexpr DWORD kPageDialogStyles = kPopupDialogStyles | DS_SETFONT;
inline constexpr DWORD kVisibleChild = WS_VISIBLE | WS_CHILD;

// Builds an extended template in memory, for the program's own dialog resources:
//   DialogTemplateWriter t(DS_SETFONT | DS_SHELLFONT | WS_POPUP, 0, 0, 325, 88, L"", L"MS Shell Dlg", 8);
//   t.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_VISIBLE, 241, 66, 77, 14, L"%ok");
class DialogTemplateWriter {
 public:
  DialogTemplateWriter(DWORD style, short x, short y, short cx, short cy, const std::wstring& title,
                       const std::wstring& face, WORD pointSize);
  // A control of a named class; titleOrdinal non-zero writes the title as that ordinal (a picture).
  void AddItem(DWORD id, const std::wstring& className, DWORD style, short x, short y, short cx, short cy,
               const std::wstring& title, WORD titleOrdinal = 0);
  const std::vector<WORD>& Units() const { return m_units; }
  size_t SizeInBytes() const { return m_units.size() * 2; }

 private:
  void Dword(DWORD value);
  void String(const std::wstring& text);
  void Align();
  std::vector<WORD> m_units;
};

// One dialog template of the program's own, built once (a function-local static) and registered as the
// program's dialog resource of its id for as long as a dialog holds the registration; a template of that
// id registered earlier (a test's) is found first.
//
//   static const CProgramDialogTemplate resource(IDD_X, [] { DialogTemplateWriter t(...); ...; return t; }());
//   m_template = resource.Register();
class CProgramDialogTemplate {
 public:
  CProgramDialogTemplate(UINT id, DialogTemplateWriter dialog);
  CProgramDialogTemplate(const CProgramDialogTemplate&) = delete;
  CProgramDialogTemplate& operator=(const CProgramDialogTemplate&) = delete;

  std::unique_ptr<platform::ResourceTableRegistration> Register() const;

 private:
  DialogTemplateWriter m_dialog;
  platform::ResourceEntry m_entry;
};
