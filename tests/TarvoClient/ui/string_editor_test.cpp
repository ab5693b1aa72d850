// The localisation editor: the key list, the written form of texts, editing, saving and loading string
// files through the file dialog (answered by the test's prompt), and applying the texts.
#include <gtest/gtest.h>

#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "ui/StringEditor.h"

namespace tarvo::test {
namespace {

// Answers the file dialogs with the next path of its list (an empty one: Cancel) and records them.
class FileChoicePrompt : public RecordingPrompt {
 public:
  // Logs the call before it looks at the answers, so a cancelled dialog counts in asked too. With
  // answers {"", p, p} the first call returns false and the next two choose p; once the list has
  // run out, each further call is a Cancel. On Cancel, chosen is left as the caller passed it.
  bool ChooseFile(HWND, bool save, const std::wstring& initial, const std::wstring& pattern,
                  std::wstring& chosen) override {
    asked.push_back((save ? L"save " : L"open ") + initial + L" " + pattern);
    if (answers.empty() || answers.front().empty()) {
      // An empty answer is used up like a path, or the calls after it would be cancelled as well;
      // the check keeps erase off an empty list.
      if (!answers.empty()) answers.erase(answers.begin());
      return false;
    }
    chosen = answers.front();
    answers.erase(answers.begin());
    return true;
  }
  std::vector<std::wstring> answers;
  std::vector<std::wstring> asked;
};

class StringEditorTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    m_installed = std::make_unique<InstalledPrompt>(&m_prompt);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the prompt comes out first, then the settings go, and the base
    // fixture is torn down last.
    m_installed.reset();
    m_registry.reset();
    UiTest::TearDown();
  }
  // Selects the key's line as the user would.
  static void Select(CDialog& d, const std::wstring& key) {
    // Compares whole keys, so a key that is only a prefix of another does not match. LB_GETTEXT
    // takes no buffer size, so each line must fit in 255 characters and the terminator.
    HWND list = d.GetDlgItem(IDC_STRINGS_KEYS);
    for (LRESULT i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
      wchar_t text[256] = {0};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (key == text) return platform::ui::test::SelectListLine(list, static_cast<int>(i), false);
    }
    // Does not stop the script: the steps after it run on whatever line was selected before.
    ADD_FAILURE() << "no line for the key";
  }
  static void Type(CDialog& d, const wchar_t* text) { SetWindowTextW(d.GetDlgItem(IDC_STRINGS_TRANSLATED), text); }
  static void Press(CDialog& d, int id) { platform::ui::test::Click(d.GetDlgItem(id)); }
  // The file's text of the key, read back through a string table bound to it.
  std::wstring SavedText(const std::wstring& path, const std::wstring& key) {
    // A table of its own, apart from the one behind GetUIString, so the result comes from the file
    // and not from texts already applied.
    __StringTable file(false);
    file.Bind(path, false);
    std::wstring text = file.GetString(key);
    file.Unbind();
    return text;
  }

  std::unique_ptr<TarvoClientSettings> m_registry;
  // Declared before m_installed, which holds its address, so that it is destroyed after it.
  FileChoicePrompt m_prompt;
  std::unique_ptr<InstalledPrompt> m_installed;
};

TEST_F(StringEditorTest, OpensOnTheFirstKeyListsNoReferencesAndShowsTheBrandPlaceholders) {
  std::wstring firstKey, original, translated;
  bool listsReference = false;
  LRESULT macroRows = 0;
  std::wstring caption;
  Scripted<CStringEditor> editor(nullptr);
  // Runs while DoModal is showing the dialog. Control texts and counts are copied to locals here
  // because the controls are gone once it returns.
  editor.script = [&](auto& d) {
    HWND list = d.GetDlgItem(IDC_STRINGS_KEYS);
    for (LRESULT i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
      wchar_t text[256] = {0};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (std::wstring(text) == L"ui.dialog.about.ok") listsReference = true;  // "@common.ok"
    }
    firstKey = d.GetCurrentKey();
    Select(d, L"ui.wizard.cancel.message");
    original = TextOf(d.GetDlgItem(IDC_STRINGS_ORIGINAL));
    macroRows = SendMessageW(d.GetDlgItem(IDC_STRINGS_MACROS), LVM_GETITEMCOUNT, 0, 0);
    caption = TextOf(d.m_hWnd);
    Press(d, IDCANCEL);
  };
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  EXPECT_EQ(firstKey, L"common.cancel");  // the first in key order
  EXPECT_FALSE(listsReference);
  // A search from position 0 backwards can only match at the start, so this is a prefix test.
  EXPECT_EQ(original.rfind(L"Are you sure", 0), 0u);
  EXPECT_EQ(macroRows, 15);
  EXPECT_EQ(caption, L"Localization Editor");
}

TEST_F(StringEditorTest, SaveAsRightAfterTypingSavesTheTypedTextAndReloadingGivesItBack) {
  const std::wstring path = Win(L"edited.strings");
  m_prompt.answers = {L"", path, path};  // the first Save As is cancelled
  std::wstring afterReload;
  Scripted<CStringEditor> editor(nullptr);
  editor.script = [&](auto& d) {
    Select(d, L"common.help");
    // A backslash and an n, two characters: the form the field shows and the file holds. Only
    // reading the file through a string table makes it one line break.
    Type(d, L"Hilfe\\nzweite Zeile");
    Press(d, IDC_STRINGS_SAVE_AS);  // cancelled: nothing written
    EXPECT_FALSE(std::filesystem::exists(Posix("edited.strings")));
    Press(d, IDC_STRINGS_SAVE_AS);
    // Overwrites the field so that the load has something to undo; otherwise afterReload would
    // match even if loading did nothing.
    Type(d, L"scratch");
    Press(d, IDC_STRINGS_LOAD);
    afterReload = TextOf(d.GetDlgItem(IDC_STRINGS_TRANSLATED));
    Press(d, IDCANCEL);
  };
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  EXPECT_EQ(SavedText(path, L"common.help"), L"Hilfe\nzweite Zeile");  // the reader turns "\n" back
  EXPECT_NE(ReadFileBytes("edited.strings").find("common.help=Hilfe\\nzweite Zeile\r\n"), std::string::npos)
      << ReadFileBytes("edited.strings");
  EXPECT_EQ(afterReload, L"Hilfe\\nzweite Zeile");
  // The cancelled save, the save and the load; it stops the test here if any is missing, before
  // the entries are indexed.
  ASSERT_EQ(m_prompt.asked.size(), 3u);
  EXPECT_EQ(m_prompt.asked[0], L"save " + m_registry->GetDefaultStringsPath() + L" *.strings");
  EXPECT_EQ(m_prompt.asked[2], L"open " + m_registry->GetConfigFolder() + L" *.strings");
  EXPECT_EQ(GetUIString(L"common.help", L""), L"Help");  // Close applied nothing
}

TEST_F(StringEditorTest, LoadThenASelectionChangeKeepsTheLoadedTextAndOkAppliesIt) {
  // The file holds a backslash and a t, which must come out as a real tab once applied. Its lines
  // end in a bare line feed, while the editor's own files use CR LF.
  WriteFileBytes("de.strings", "[strings]\nFileVersion=1\ncommon.help=Hilfe\ncommon.yes=Ja\\tbitte\n");
  m_prompt.answers = {Win(L"de.strings")};
  std::wstring shownAfterLoad;
  Scripted<CStringEditor> editor(nullptr);
  editor.script = [&](auto& d) {
    Select(d, L"common.help");
    // Typed and never saved, so the load must replace it in the field as well as in the texts.
    Type(d, L"typed but not kept");
    Press(d, IDC_STRINGS_LOAD);
    shownAfterLoad = TextOf(d.GetDlgItem(IDC_STRINGS_TRANSLATED));
    // Leaving common.help is where a leftover edit could be stored over the loaded text;
    // GetUIString giving "Hilfe" after OK shows that it was not.
    Select(d, L"common.no");
    SendMessageW(d.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);  // the Enter key
  };
  EXPECT_EQ(editor.DoModal(), IDOK);
  EXPECT_EQ(shownAfterLoad, L"Hilfe");
  EXPECT_EQ(GetUIString(L"common.help", L""), L"Hilfe");
  EXPECT_EQ(GetUIString(L"common.yes", L""), L"Ja\tbitte");
  EXPECT_EQ(GetUIString(L"common.no", L""), L"No");  // not in the file: the built-in text
}

}  // namespace
}  // namespace tarvo::test
