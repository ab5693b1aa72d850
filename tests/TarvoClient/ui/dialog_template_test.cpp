// The localisation of dialog templates, on template blobs: "%name" captions become string-table texts,
// everything else is copied unit for unit, classic and damaged templates are left alone, and a
// translation longer than the 1,024 units of the original's buffer still fits.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/DialogTemplate.h"

namespace tarvo::test {
namespace {

std::vector<WORD> Units(const std::wstring& text, bool terminate = true) {
  std::vector<WORD> units(text.begin(), text.end());
  if (terminate) units.push_back(0);
  return units;
}

void Append(std::vector<WORD>& to, const std::vector<WORD>& more) { to.insert(to.end(), more.begin(), more.end()); }

// An extended template with one button whose title is "%ok" and two bytes of creation data.
std::vector<WORD> OneButtonTemplate(const std::wstring& title, const std::wstring& button) {
  std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0, 0x0048, 0x8000, 1, 0, 0, 100, 50, 0, 0};
  Append(t, Units(title));
  Append(t, {8, 400, 0x0100});
  Append(t, Units(L"A"));
  if (t.size() % 2) t.push_back(0);
  Append(t, {0, 0, 0, 0, 0x0000, 0x5000, 1, 2, 3, 4, 1, 0, 0xFFFF, 0x0080});
  Append(t, Units(button));
  Append(t, {2, 0xABCD});
  if (t.size() % 2) t.push_back(0);  // items end on a 32-bit boundary
  return t;
}

std::wstring Lookup(const std::wstring& name) {
  if (name == L"title") return L"About";
  if (name == L"ok") return L"OK";
  return L"";
}

TEST(DialogTemplate, PercentCaptionsAreReplacedAndEverythingElseCopiedUnitForUnit) {
  std::vector<WORD> in = OneButtonTemplate(L"%title", L"%ok"), out;
  ASSERT_TRUE(LocalizeDialogTemplate(in.data(), in.size() * 2, Lookup, out));
  EXPECT_EQ(out, OneButtonTemplate(L"About", L"OK"));
  // A caption without "%", and one whose name has no text (it becomes empty).
  in = OneButtonTemplate(L"Plain", L"%missing");
  ASSERT_TRUE(LocalizeDialogTemplate(in.data(), in.size() * 2, Lookup, out));
  EXPECT_EQ(out, OneButtonTemplate(L"Plain", L""));
}

TEST(DialogTemplate, ClassicShortAndTruncatedTemplatesAreLeftAlone) {
  // A classic DLGTEMPLATE: style first, no signature.
  std::vector<WORD> classic = {0x0048, 0x8000, 0, 0, 0, 0, 0, 100, 50, 0, 0};
  Append(classic, Units(L"%title"));
  std::vector<WORD> out = {7};
  EXPECT_FALSE(LocalizeDialogTemplate(classic.data(), classic.size() * 2, Lookup, out));
  EXPECT_TRUE(out.empty());
  std::vector<WORD> whole = OneButtonTemplate(L"%title", L"%ok");
  EXPECT_FALSE(LocalizeDialogTemplate(whole.data(), 20, Lookup, out));
  EXPECT_FALSE(LocalizeDialogTemplate(whole.data(), (whole.size() - 3) * 2, Lookup, out));
  EXPECT_FALSE(LocalizeDialogTemplate(nullptr, 100, Lookup, out));
}

TEST(DialogTemplate, TheWriterAndTheLocaliserAgreeOnOrdinalsClassesAndAlignment) {
  DialogTemplateWriter t(0, 5, 6, 200, 100, L"%title", L"MS Shell Dlg", 8);
  t.AddItem(IDOK, L"Button", WS_VISIBLE, 1, 1, 50, 14, L"%ok");
  t.AddItem(100, L"Static", SS_BITMAP | WS_VISIBLE, 1, 20, 30, 30, L"", 369);
  t.AddItem(101, L"SysListView32", WS_VISIBLE, 1, 60, 30, 30, L"odd");
  DialogTemplateWriter expected(0, 5, 6, 200, 100, L"About", L"MS Shell Dlg", 8);
  expected.AddItem(IDOK, L"Button", WS_VISIBLE, 1, 1, 50, 14, L"OK");
  expected.AddItem(100, L"Static", SS_BITMAP | WS_VISIBLE, 1, 20, 30, 30, L"", 369);
  expected.AddItem(101, L"SysListView32", WS_VISIBLE, 1, 60, 30, 30, L"odd");
  std::vector<WORD> out;
  ASSERT_TRUE(LocalizeDialogTemplate(t.Units().data(), t.SizeInBytes(), Lookup, out));
  EXPECT_EQ(out, expected.Units());
}

TEST(DialogTemplate, ATranslationBeyond1024UnitsFits) {
  DialogTemplateWriter t(0, 0, 0, 200, 100, L"%title", L"MS Shell Dlg", 8);
  for (int i = 0; i < 20; ++i) t.AddItem(100 + i, L"Static", WS_VISIBLE, 1, 1, 50, 14, L"%long");
  std::wstring longText(80, L'x');
  std::vector<WORD> out;
  ASSERT_TRUE(LocalizeDialogTemplate(
      t.Units().data(), t.SizeInBytes(), [&](const std::wstring& name) { return name == L"long" ? longText : L"T"; },
      out));
  EXPECT_GT(out.size(), 1024u);
  EXPECT_EQ(std::count(out.begin(), out.end(), WORD(L'x')), 20 * 80);
}

}  // namespace
}  // namespace tarvo::test
