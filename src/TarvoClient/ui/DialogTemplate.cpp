#include "ui/DialogTemplate.h"

#include <cstring>

#include "Core/StringUtil.h"

namespace {

constexpr DWORD kFontStyles = 0x48;  // DS_SETFONT | DS_SHELLFONT

// A reader on the loaded template and a writer on the copy, both counted in UTF-16 units from their
// starts (so that both align to 32 bits alike). A read past the end marks the cursor failed.
class DialogTemplateCursor {
 public:
  DialogTemplateCursor(const void* data, size_t size)
      : m_data(static_cast<const BYTE*>(data)), m_units(size / 2) {}

  bool Failed() const { return m_failed; }
  std::vector<WORD>& Output() { return m_out; }

  WORD Read() {
    if (m_read >= m_units) {
      m_failed = true;
      return 0;
    }
    WORD unit;
    std::memcpy(&unit, m_data + 2 * m_read++, 2);
    return unit;
  }
  void Write(WORD unit) { m_out.push_back(unit); }
  void Copy(size_t count) {
    for (size_t i = 0; i < count && !m_failed; ++i) Write(Read());
  }
  DWORD CopyDword() {
    WORD low = Read(), high = Read();
    Write(low), Write(high);
    return low | (static_cast<DWORD>(high) << 16);
  }
  // A zero-terminated text, as UTF-16 units without the terminator.
  std::u16string ReadString() {
    std::u16string text;
    for (WORD unit = Read(); unit != 0 && !m_failed; unit = Read()) text += static_cast<char16_t>(unit);
    return text;
  }
  void WriteString(const std::u16string& text) {
    for (char16_t unit : text) Write(unit);
    Write(0);
  }
  // Menu and class: 0 alone, 0xFFFF with its ordinal, or a text with its terminator.
  void CopyStringOrOrdinal() {
    WORD first = Read();
    Write(first);
    if (first == 0) return;
    if (first == 0xFFFF) {
      Copy(1);
      return;
    }
    for (WORD unit = Read(); !m_failed; unit = Read()) {
      Write(unit);
      if (unit == 0) break;
    }
  }
  void Align() {
    if (m_read % 2) ++m_read;
    if (m_out.size() % 2) Write(0);
  }

 private:
  const BYTE* m_data;
  size_t m_units;
  size_t m_read = 0;
  std::vector<WORD> m_out;
  bool m_failed = false;
};

// A title: 0 alone; else the text, "%name" replaced by the lookup's text.
void CopyTitle(DialogTemplateCursor& cursor, const std::function<std::wstring(const std::wstring&)>& lookup,
               bool ordinalAllowed) {
  WORD first = cursor.Read();
  if (first == 0) {
    cursor.Write(0);
    return;
  }
  if (ordinalAllowed && first == 0xFFFF) {
    cursor.Write(first);
    cursor.Copy(1);
    return;
  }
  std::u16string title(1, static_cast<char16_t>(first));
  title += cursor.ReadString();
  if (title[0] == u'%') title = ToUtf16(lookup(FromUtf16(title.substr(1))));
  cursor.WriteString(title);
}

}  // namespace

bool LocalizeDialogTemplate(const void* dialogTemplate, size_t size,
                            const std::function<std::wstring(const std::wstring& name)>& lookup,
                            std::vector<WORD>& out) {
  out.clear();
  if (!dialogTemplate || size < 26) return false;
  DialogTemplateCursor cursor(dialogTemplate, size);
  cursor.Copy(1);  // version
  WORD signature = cursor.Read();
  if (signature != 0xFFFF) return false;
  cursor.Write(signature);
  cursor.CopyDword();                  // help id
  cursor.CopyDword();                  // extended style
  DWORD style = cursor.CopyDword();
  WORD count = cursor.Read();
  cursor.Write(count);
  cursor.Copy(4);                      // x, y, cx, cy
  cursor.CopyStringOrOrdinal();        // menu
  cursor.CopyStringOrOrdinal();        // window class
  CopyTitle(cursor, lookup, false);
  if (style & kFontStyles) {
    cursor.Copy(3);                    // point size, weight, italic and character set
    cursor.WriteString(cursor.ReadString());
  }
  cursor.Align();
  for (WORD i = 0; i < count && !cursor.Failed(); ++i) {
    cursor.Copy(12);                   // help id, extended style, style, x, y, cx, cy, id
    cursor.CopyStringOrOrdinal();      // class
    CopyTitle(cursor, lookup, true);
    WORD extra = cursor.Read();        // creation data, in bytes
    cursor.Write(extra);
    cursor.Copy(extra / 2);
    cursor.Align();
  }
  if (cursor.Failed()) return false;
  out = std::move(cursor.Output());
  return true;
}

DialogTemplateWriter::DialogTemplateWriter(DWORD style, short x, short y, short cx, short cy,
                                           const std::wstring& title, const std::wstring& face, WORD pointSize) {
  m_units = {1, 0xFFFF};
  Dword(0);  // help id
  Dword(0);  // extended style
  Dword(style | kFontStyles);
  m_units.push_back(0);  // item count, counted up by AddItem
  for (short v : {x, y, cx, cy}) m_units.push_back(static_cast<WORD>(v));
  m_units.push_back(0);  // no menu
  m_units.push_back(0);  // the dialog class
  String(title);
  m_units.push_back(pointSize);
  m_units.push_back(400);  // weight
  m_units.push_back(0x0100);  // not italic, default character set
  String(face);
}

void DialogTemplateWriter::AddItem(DWORD id, const std::wstring& className, DWORD style, short x, short y, short cx,
                                   short cy, const std::wstring& title, WORD titleOrdinal) {
  Align();
  Dword(0);  // help id
  Dword(0);  // extended style
  Dword(style | 0x40000000);  // WS_CHILD
  for (short v : {x, y, cx, cy}) m_units.push_back(static_cast<WORD>(v));
  Dword(id);
  String(className);
  if (titleOrdinal) {
    m_units.push_back(0xFFFF);
    m_units.push_back(titleOrdinal);
  } else {
    String(title);
  }
  m_units.push_back(0);  // no creation data
  Align();
  ++m_units[8];
}

void DialogTemplateWriter::Dword(DWORD value) {
  m_units.push_back(static_cast<WORD>(value & 0xFFFF));
  m_units.push_back(static_cast<WORD>(value >> 16));
}

void DialogTemplateWriter::String(const std::wstring& text) {
  for (char16_t unit : ToUtf16(text)) m_units.push_back(unit);
  m_units.push_back(0);
}

void DialogTemplateWriter::Align() {
  if (m_units.size() % 2) m_units.push_back(0);
}

CProgramDialogTemplate::CProgramDialogTemplate(UINT id, DialogTemplateWriter dialog)
    : m_dialog(std::move(dialog)),
      m_entry(TARVO_RESOURCE_DATA(5, id, m_dialog.Units().data(), m_dialog.SizeInBytes())) {}

std::unique_ptr<platform::ResourceTableRegistration> CProgramDialogTemplate::Register() const {
  return std::make_unique<platform::ResourceTableRegistration>(&m_entry, 1);
}
