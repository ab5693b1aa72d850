// The markup static and its kit: image tags, the interface's templates (exact lengths, all readable),
// what is not markup, the forgiving attribute rules, layout seen in pixels, and values escaped into
// templates.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "UiTestSupport.h"
#include "ui/MarkupStatic.h"
#include "ui/UIStatics.h"

namespace tarvo::test {
namespace {

using MarkupTest = UiTest;

// A white picture the markup is drawn on, read back pixel by pixel.
class Canvas {
 public:
  // The width and height given here also set the area that Draw lays the markup out in, so an
  // element without a size of its own has the whole canvas as its room.
  Canvas(int width, int height) : width(width), height(height) {
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateCompatibleBitmap(nullptr, width, height);
    // Both the drawing and GetPixel go through the DC, so the bitmap has to be selected into it
    // before anything is drawn or read.
    SelectObject(m_dc, m_bitmap);
  }
  ~Canvas() {
    // The DC goes first: GDI does not delete a bitmap that is still selected into a DC.
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  void Draw(platform::markup::Element* element) { platform::markup::Render(element, m_dc, RECT{0, 0, width, height}); }
  COLORREF Pixel(int x, int y) const { return GetPixel(m_dc, x, y); }
  // Adds the three channels, 0 for black up to 765 for white. Black text passes, a mid grey of 128
  // (384 in all) from a smoothed glyph edge does not, and pure red (255) counts as dark too.
  bool Dark(int x, int y) const {
    COLORREF c = Pixel(x, y);
    return GetRValue(c) + GetGValue(c) + GetBValue(c) < 300;
  }
  void Save(const wchar_t* path) const { platform::ui::test::SaveBitmap(m_bitmap, path); }
  const int width, height;

 private:
  HDC m_dc;
  HBITMAP m_bitmap;
};

// Draws the markup on a canvas of the size.
std::unique_ptr<Canvas> RenderMarkup(const std::wstring& text, int width, int height) {
  auto canvas = std::make_unique<Canvas>(width, height);
  platform::markup::Element* element = platform::markup::Parse(text);
  canvas->Draw(element);
  // The canvas keeps the drawn pixels in its own bitmap, so the element can go before the caller
  // looks at them. Each element that Parse returns is released by whoever parsed it.
  platform::markup::Release(element);
  return canvas;
}

TEST_F(MarkupTest, ImageTagsReferToTheCommandIdAndWriteASizeOnlyWithBoth) {
  // Ids below 10000 are written with 5000 added (408 gives 5408, 9999 gives 14999), while 10000
  // stays as it is. The height comes before the width here and in the call, but the tag writes
  // Width first: 16, 24 becomes Width='24' Height='16'.
  struct {
    int id, height, width;
    const wchar_t* tag;
  } cases[] = {{408, 0, 0, L"<Image Source='5408' />"},
               {9999, 0, 0, L"<Image Source='14999' />"},
               {10000, 0, 0, L"<Image Source='10000' />"},
               {408, 16, 24, L"<Image Source='5408' Width='24' Height='16' />"},
               {408, 0, 24, L"<Image Source='5408' />"},
               {408, 16, 0, L"<Image Source='5408' />"}};
  for (const auto& c : cases) EXPECT_EQ(BuildMarkupImageTag(c.id, c.height, c.width), c.tag) << c.id;
  // No bitmap 408 in the program's resources: an empty tag, so the markup shows without the picture.
  EXPECT_EQ(MarkupImageTag(408, 0, 0), L"");
}

TEST_F(MarkupTest, EveryTemplateHasItsLengthAndParses) {
  // The text is a std::wstring so that one type holds every template. SyncProgressMarkup is an
  // array of narrow characters, widened one by one; its range is sizeof less one, which leaves out
  // the terminating null and is right only for one-byte elements.
  struct {
    const wchar_t* name;
    std::wstring text;
    size_t length;
  } templates[] = {
      {L"DeleteWarning", DeleteWarningMarkup, 555},        {L"IconMessage", IconMessageMarkup, 169},
      {L"PermissionMoveDelete", PermissionMoveDeleteMarkup, 102}, {L"Button", MarkupButtonTemplate, 448},
      {L"ProjectsFolderWarning", ProjectsFolderWarningMarkup, 271}, {L"TwoRow", TwoRowProgressMarkup, 658},
      {L"ThreeRow", ThreeRowProgressMarkup, 895},
      {L"SyncProgress", std::wstring(SyncProgressMarkup, SyncProgressMarkup + sizeof SyncProgressMarkup - 1), 1204},
      {L"ActivityPanel", ActivityPanelMarkup, 2096},       {L"ActivityBackup", ActivityBackupMarkup, 1189},
      {L"ActivityProjects", ActivityProjectsMarkup, 1210}, {L"Headline", HeadlineMarkup, 1029},
      {L"About", AboutMarkup, 2546},                       {L"TwoFactorEmail", TwoFactorEmailMarkup, 252},
      {L"TwoFactorData", TwoFactorDataMarkup, 160},        {L"WhatsNew", WhatsNewMarkup, 1511},
      {L"WhatsNewQuestion", WhatsNewQuestionMarkup, 148},  {L"TeamChooser", TeamChooserMarkup, 53},
  };
  for (const auto& t : templates) {
    // The length counts wide characters, line breaks and unfilled placeholders included, so any
    // edit to a template, even of its blanks, needs its number in the table changed. The name is
    // narrowed for the failure message, which works because the names are plain ASCII.
    EXPECT_EQ(t.text.size(), t.length) << std::string(t.name, t.name + wcslen(t.name));
    platform::markup::Element* element = platform::markup::Parse(t.text);
    // An EXPECT rather than an ASSERT, so one template that does not parse leaves the others still
    // checked.
    EXPECT_NE(element, nullptr) << std::string(t.name, t.name + wcslen(t.name));
    platform::markup::Release(element);
  }
  // The 36 characters are the whole opening tag, 35 long, and the line break after it.
  EXPECT_EQ(std::wstring(DeleteWarningMarkup).substr(0, 36), L"<StackPanel Orientation=\"Vertical\">\n");
}

TEST_F(MarkupTest, WhatIsNotMarkupIsBlankAndMeasuresNothing) {
  // In order: nothing at all, text without an element, a missing end tag, an end tag of another
  // name, an unknown element, a bare ampersand, an attribute whose quote is never closed, and two
  // root elements.
  const wchar_t* bad[] = {L"",
                          L"plain text",
                          L"<TextBlock>open",
                          L"<TextBlock>a</Bold>",
                          L"<Blink>x</Blink>",
                          L"<TextBlock>AT&T</TextBlock>",
                          L"<TextBlock Margin='1,2>x</TextBlock>",
                          L"<TextBlock/><TextBlock/>"};
  for (const wchar_t* text : bad) {
    // A new control for each text, so that no element left from the text before can stand in for
    // the result.
    CMarkupStatic markup;
    markup.SetMarkupText(text);
    EXPECT_EQ(markup.GetElement(), nullptr) << std::string(text, text + wcslen(text));
    SIZE size = markup.MeasureMarkup(300, 300);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
  }
}

TEST_F(MarkupTest, AttributesWithoutBlanksAndRepeatedOnesAreAccepted) {
  // The last of a repeated attribute holds: the text sits 30 pixels in.
  auto canvas = RenderMarkup(
      L"<StackPanel><TextBlock FontSize='40'Margin='0,0,0,0' Margin='30,0,0,0' Foreground='#000000'>"
      L"&#9608;</TextBlock></StackPanel>",
      200, 80);
  // Searches column by column from the left, so the first hit is the leftmost dark pixel. The
  // break leaves only the inner loop; the outer one ends because firstDark is no longer negative.
  int firstDark = -1;
  for (int x = 0; x < canvas->width && firstDark < 0; ++x)
    for (int y = 0; y < canvas->height; ++y)
      if (canvas->Dark(x, y)) {
        firstDark = x;
        break;
      }
  // The range allows one pixel of smoothing before the margin and a few of blank space inside the
  // glyph. Had the first margin held, the block would start near 0; had nothing been drawn,
  // firstDark would still be -1 and fail here.
  EXPECT_GE(firstDark, 29);
  EXPECT_LE(firstDark, 34);
}

TEST_F(MarkupTest, ColoursWithAZeroAlphaAreOpaque) {
  // Eight digits are read as alpha, red, green, blue: 00 FF 00 00 is red with an alpha of zero,
  // which would be invisible if taken literally.
  auto canvas = RenderMarkup(L"<StackPanel Background='#00FF0000' Width='50' Height='20'/>", 100, 40);
  EXPECT_EQ(canvas->Pixel(10, 10), RGB(255, 0, 0));
  // The panel covers only its own 50 by 20 pixels at the top left, so this point outside it keeps
  // the canvas's white.
  EXPECT_EQ(canvas->Pixel(80, 30), RGB(255, 255, 255));
  canvas = RenderMarkup(L"<StackPanel Background='Red' Width='50' Height='20'/>", 100, 40);
  EXPECT_EQ(canvas->Pixel(10, 10), RGB(255, 0, 0));
}

TEST_F(MarkupTest, WrappingTextGrowsDownwardWithinTheWidth) {
  CMarkupStatic markup;
  std::wstring words;
  for (int i = 0; i < 40; ++i) words += L"word ";
  markup.SetMarkupText(L"<TextBlock TextWrapping='Wrap'>" + words + L"</TextBlock>");
  // Forty words of five characters make 200 characters. The height at 2000 pixels serves as the
  // yardstick, so the test needs no font metrics: at 200 pixels the text must be more than three
  // times as tall.
  SIZE narrow = markup.MeasureMarkup(200, 500), wide = markup.MeasureMarkup(2000, 500);
  EXPECT_LE(narrow.cx, 200);
  EXPECT_GT(narrow.cy, 3 * wide.cy);
  markup.SetMarkupText(L"<TextBlock>" + words + L"</TextBlock>");
  EXPECT_GT(markup.MeasureMarkup(200, 500).cx, 200);  // without wrapping it stays one line
}

TEST_F(MarkupTest, TheSameTextTwiceIsParsedOnce) {
  CMarkupStatic markup;
  markup.SetMarkupText(L"<TextBlock>a</TextBlock>");
  platform::markup::Element* first = markup.GetElement();
  ASSERT_NE(first, nullptr);
  markup.SetMarkupText(L"<TextBlock>a</TextBlock>");
  // The same pointer means that the element was kept and not built again. The control owns it, so
  // the test does not release it.
  EXPECT_EQ(markup.GetElement(), first);
}

TEST_F(MarkupTest, DataValuesAreEscapedAndFragmentsKept) {
  // The first list holds data, which is escaped; the second holds finished markup, which goes in
  // as it is. The tag comes from BuildMarkupImageTag because MarkupImageTag gives an empty one
  // when the program has no such bitmap.
  std::wstring filled = FillMarkupTemplate(IconMessageMarkup, {{L"msg", L"AT&T <sales>"}},
                                           {{L"icon", BuildMarkupImageTag(408, 0, 0)}});
  EXPECT_NE(filled.find(L"AT&amp;T &lt;sales&gt;"), std::wstring::npos);
  EXPECT_NE(filled.find(L"<Image Source='5408' />"), std::wstring::npos);
  CMarkupStatic markup;
  markup.SetMarkupText(filled);
  // An unescaped ampersand or angle bracket in the value would have made the whole text fail to
  // parse, leaving no element here.
  EXPECT_NE(markup.GetElement(), nullptr);
  EXPECT_GT(markup.MeasureMarkup(400, 100).cx, 0);
}

// The rows of dark pixels, as bands: where each text line lies from top to bottom.
std::vector<std::pair<int, int>> DarkBands(const Canvas& canvas) {
  // Each pair holds the first and last row of a band, both included. An empty canvas gives no
  // bands.
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < canvas.height; ++y) {
    bool dark = false;
    for (int x = 0; x < canvas.width && !dark; ++x) dark = canvas.Dark(x, y);
    if (!dark) continue;
    // A dark row directly under the last band extends it, and a gap of even one light row starts a
    // new band: dark rows 5, 6, 7 and 10 give (5, 7) and (10, 10).
    if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
    else bands.emplace_back(y, y);
  }
  return bands;
}

TEST_F(MarkupTest, AGridInAStackPanelGivesEachRowTheHeightOfItsText) {
  // The headline's shape: star rows (the first one empty) in a stack panel, which sets no height; each
  // row takes what its text needs, so the lines stand one under the other.
  const std::wstring text =
      L"<StackPanel Background='White'><Grid><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/>"
      L"<RowDefinition/><RowDefinition/></Grid.RowDefinitions>"
      L"<TextBlock Grid.Row='1' FontSize='14'><Bold>Hg first line</Bold></TextBlock>"
      L"<TextBlock Grid.Row='2' FontSize='11'><Bold>Hg second line</Bold></TextBlock>"
      L"<TextBlock Grid.Row='3' FontSize='11'>Hg third line</TextBlock>"
      L"<TextBlock Grid.Row='4' FontSize='11'>Hg fourth line</TextBlock></Grid></StackPanel>";
  platform::markup::Element* element = platform::markup::Parse(text);
  ASSERT_NE(element, nullptr);
  const SIZE size = platform::markup::Measure(element, 300, 200);
  Canvas canvas(300, 200);
  canvas.Draw(element);
  platform::markup::Release(element);
  const auto bands = DarkBands(canvas);
  // Lines that touched or overlapped would merge into fewer bands. Each text starts with "Hg", so
  // that the tall H fills the gap under the dot of an i, which could otherwise count as a band of
  // its own.
  ASSERT_EQ(bands.size(), 4u) << "four lines apart from each other";
  EXPECT_LE(bands.back().second, size.cy);
  // A grid given more room than its rows need shares the rest by weight.
  const std::wstring bounded =
      L"<Grid Height='100'><Grid.RowDefinitions><RowDefinition/><RowDefinition/></Grid.RowDefinitions>"
      L"<TextBlock Grid.Row='1'>Hg</TextBlock></Grid>";
  element = platform::markup::Parse(bounded);
  Canvas tall(100, 100);
  tall.Draw(element);
  platform::markup::Release(element);
  const auto half = DarkBands(tall);
  ASSERT_EQ(half.size(), 1u);
  // Two rows of equal weight share the 100 pixels, so the second starts at 50; one pixel is
  // allowed for smoothing.
  EXPECT_GE(half[0].first, 49);
}

TEST_F(MarkupTest, AGridLaysOutItsColumnsAndAHyperlinkIsFoundWhereItWasDrawn) {
  std::wstring text = FillMarkupTemplate(
      AboutMarkup, {{L"product_name", L"Agent"}, {L"version", L"4.3.0.55"}, {L"msg_version", L"Version:"},
                    {L"support_email", L"help@example.test"}, {L"please_send", L"Write to"}});
  platform::markup::Element* element = platform::markup::Parse(text);
  ASSERT_NE(element, nullptr);
  Canvas canvas(420, 360);
  // HyperlinkAt is given a point but no size, so the element is drawn first, and it is released
  // only after the search.
  canvas.Draw(element);
  canvas.Save(L"/tmp/ui_about_markup.png");
  // Tries every second pixel in both directions, which is fine enough for a line of text, and
  // stops at the first hit. The test thus does not depend on where exactly the layout puts the
  // link.
  bool found = false;
  for (int y = 0; y < 360 && !found; y += 2)
    for (int x = 0; x < 420 && !found; x += 2)
      found = platform::markup::HyperlinkAt(element, POINT{x, y}) == L"help@example.test";
  EXPECT_TRUE(found);
  platform::markup::Release(element);
}

}  // namespace
}  // namespace tarvo::test
