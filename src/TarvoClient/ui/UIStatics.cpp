/*
 * Holds constant data and small lookups for the user interface: markup templates, a list of file
 * names with its test, a shared map of status objects and an upper-case copy. The templates are
 * plain character arrays that do nothing themselves; the code that shows one replaces the %name%
 * placeholders first. The arrays are constant-initialized, so they can be read even while other
 * globals are still being constructed, whereas the map is built on its first use. The header has
 * to be included here, because its extern declarations give these const arrays external linkage.
 */
#include "ui/UIStatics.h"

#include <cwctype>

#include "win_string.h"

// The bound counts the terminating null and is repeated in the header, so changing the text means
// changing both numbers. A text too long for the bound does not compile; a shorter one leaves
// extra nulls at the end, which sizeof still counts. The layout puts a row of icon and large
// heading above three wrapping paragraphs. The last is bold and coloured by %color%, which stands
// inside an attribute and so needs a colour value, not markup.
const wchar_t DeleteWarningMarkup[556] =
    L"<StackPanel Orientation=\"Vertical\">\n<StackPanel Orientation=\"Horizontal\" Margin=\"0,2,0,0\" VerticalAlignment=\"Center\" >"
    L"\n%icon%\n<TextBlock TextWrapping='Wrap' Margin=\"6,0,0,0\" FontSize=\"19\" VerticalAlignment=\"Center\">"
    L"<Bold>%heading%</Bold></TextBlock>\n</StackPanel>\n<TextBlock TextWrapping='Wrap' Margin=\"0,24,0,0\" FontSize=\"13\">"
    L"%msg1%</TextBlock>\n<TextBlock TextWrapping='Wrap' Margin=\"0,8,0,0\" FontSize=\"13\">%msg2%</TextBlock>"
    L"\n<TextBlock TextWrapping='Wrap' Margin=\"0,8,0,0\" FontSize=\"13\" Foreground='%color%'><Bold>%msg3%</Bold>"
    L"</TextBlock>\n</StackPanel>";
// %icon% stands directly in the panel, where child elements go, so its value has to be a markup
// element, while %msg% sits inside Bold and takes text. The left margin of 10 keeps the text off
// the icon.
const wchar_t IconMessageMarkup[170] =
    L"<StackPanel Orientation='Horizontal' VerticalAlignment='Center'>%icon%<TextBlock VerticalAlignment='Center' Margin='10,0,0,0'>"
    L"<Bold>%msg%</Bold></TextBlock></StackPanel>";
// The whole message is inside Bold, so the value needs no emphasis of its own, and it wraps at the
// width of the control.
const wchar_t PermissionMoveDeleteMarkup[103] =
    L"<TextBlock FontSize='12' TextWrapping='Wrap' HorizontalAlignment='Left'><Bold>%msg%</Bold></TextBlock>";
// Icon and bold caption share a centred row at size 14, with the help text below at size 9. The
// names %buttonText% and %helpText% are in mixed case, while the other templates here use lower
// case throughout, so copy the spelling exactly when supplying values.
const wchar_t MarkupButtonTemplate[449] =
    L"<StackPanel VerticalAlignment='Top' HorizontalAlignment='Center' ><StackPanel Orientation='Horizontal' Margin='0,4,0,0' HorizontalAlignment='Center'>"
    L"%icon%<TextBlock Margin='4,0,0,0' FontSize='14' VerticalAlignment='Bottom' TextWrapping='Wrap' HorizontalAlignment='Center'>"
    L"<Bold>%buttonText%</Bold></TextBlock></StackPanel><TextBlock Margin='0,4,0,0' TextWrapping='Wrap' FontSize='9' HorizontalAlignment='Center'>"
    L"%helpText%</TextBlock></StackPanel>";
// %path% shares the TextBlock of %msg2%, so it follows the bold label after one space, in normal
// weight, and wraps together with it. The red of %msg3% is fixed here, whereas DeleteWarningMarkup
// takes its warning colour as a value.
const wchar_t ProjectsFolderWarningMarkup[272] =
    L"<StackPanel><TextBlock TextWrapping='Wrap'><Bold>%msg1%</Bold></TextBlock><TextBlock TextWrapping='Wrap' Margin='0,16,0,0'>"
    L"<Bold>%msg2%</Bold> %path%</TextBlock><TextBlock TextWrapping='Wrap' Margin='0,16,0,0' Foreground='Red'>"
    L"<Bold>%msg3%</Bold></TextBlock></StackPanel>";
// The first grid column is Auto, as wide as the wider header, and the second takes the rest. Both
// values therefore start at the same position, 10 units after the right-aligned headers, whatever
// the length of the translated texts. Each row is fixed at 20 units, 40 in all, so a changing
// value does not move the other row.
const wchar_t TwoRowProgressMarkup[659] =
    L"<StackPanel><Grid>\n<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>"
    L"\n<Grid.RowDefinitions><RowDefinition Height='20'/><RowDefinition Height='20'/></Grid.RowDefinitions>"
    L"\n<TextBlock Grid.Row='0' Grid.Column='0' HorizontalAlignment='Right' ><Bold>%header1%</Bold></TextBlock>"
    L"<TextBlock Grid.Row='0' Grid.Column='1' HorizontalAlignment='Left' Margin='10,0,0,0'>%value1%</TextBlock>"
    L"<TextBlock Grid.Row='1' Grid.Column='0' HorizontalAlignment='Right' ><Bold>%header2%</Bold></TextBlock>"
    L"<TextBlock Grid.Row='1' Grid.Column='1' HorizontalAlignment='Left'  Margin='10,0,0,0'>%value2%</TextBlock>"
    L"</Grid></StackPanel>";
// The two-row layout with a third row of 20 units, 60 in all. The first two rows keep the
// placeholder names of TwoRowProgressMarkup, so the same values fit both. A further row would need
// its own RowDefinition as well as its two TextBlocks.
const wchar_t ThreeRowProgressMarkup[896] =
    L"<StackPanel><Grid>\n<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>"
    L"\n<Grid.RowDefinitions><RowDefinition Height='20'/><RowDefinition Height='20'/><RowDefinition Height='20'/>"
    L"</Grid.RowDefinitions>\n<TextBlock Grid.Row='0' Grid.Column='0' HorizontalAlignment='Right' ><Bold>%header1%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='0' Grid.Column='1' HorizontalAlignment='Left' Margin='10,0,0,0'>%value1%</TextBlock>"
    L"<TextBlock Grid.Row='1' Grid.Column='0' HorizontalAlignment='Right' ><Bold>%header2%</Bold></TextBlock>"
    L"<TextBlock Grid.Row='1' Grid.Column='1' HorizontalAlignment='Left'  Margin='10,0,0,0'>%value2%</TextBlock>"
    L"<TextBlock Grid.Row='2' Grid.Column='0' HorizontalAlignment='Right' ><Bold>%header3%</Bold></TextBlock>"
    L"<TextBlock Grid.Row='2' Grid.Column='1' HorizontalAlignment='Left'  Margin='10,0,0,0'>%value3%</TextBlock>"
    L"</Grid></StackPanel>";
// This array is char, not wchar_t, so it cannot go where the wide templates go without a
// conversion. The columns are icon, header and value. The time-left row has no icon and leaves
// column 0 empty, yet its header still lines up with those above, because each cell names its row
// and column explicitly.
const char SyncProgressMarkup[1205] =
    "<StackPanel VerticalAlignment='Top'><Grid><Grid.ColumnDefinitions><ColumnDefinition Width='Auto'/><ColumnDefinition Width='Auto'/>"
    "<ColumnDefinition /></Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition Height='20'/><RowDefinition Height='20'/>"
    "<RowDefinition Height='20'/></Grid.RowDefinitions><TextBlock Grid.Row='0' Grid.Column='0' Margin='0,0,5,0' HorizontalAlignment='Right'>"
    "%icon_in%</TextBlock><TextBlock Grid.Row='0' Grid.Column='1' HorizontalAlignment='Right'><Bold>%header_sync_in%</Bold>"
    "</TextBlock><TextBlock Grid.Row='0' Grid.Column='2' Margin='10,0,0,0' HorizontalAlignment='Left'>%value_sync_in%</TextBlock>"
    "<TextBlock Grid.Row='1' Grid.Column='0' Margin='0,0,5,0' HorizontalAlignment='Right'>%icon_out%</TextBlock>"
    "<TextBlock Grid.Row='1' Grid.Column='1' HorizontalAlignment='Right'><Bold>%header_sync_out%</Bold></TextBlock>"
    "<TextBlock Grid.Row='1' Grid.Column='2' Margin='10,0,0,0' HorizontalAlignment='Left'>%value_sync_out%</TextBlock>"
    "<TextBlock Grid.Row='2' Grid.Column='1' HorizontalAlignment='Right'><Bold>%header_time_left%</Bold></TextBlock>"
    "<TextBlock Grid.Row='2' Grid.Column='2' Margin='10,0,0,0' HorizontalAlignment='Left'>%value_time_left%</TextBlock>"
    "</Grid></StackPanel>";
// The grid has five columns and five rows but fills only four cells: rows 1 and 3 in columns 1 and
// 3. Column 2 is a gap of 2 units, and row 2 a gap of 7 between the sections. Suffix 1 marks the
// upper section and 2 the lower; the letter a, as in %icon1a%, marks the icon before the second
// line. %bg% occurs seven times and %fg% six, so filling has to replace each occurrence, not just
// the first.
const wchar_t ActivityPanelMarkup[2097] =
    L"<StackPanel Background='%bg%'><Grid>\n<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition Width='Auto'/>"
    L"<ColumnDefinition Width='2'/><ColumnDefinition Width='Auto'/><ColumnDefinition/></Grid.ColumnDefinitions>"
    L"\n<Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition Height='7'/><RowDefinition/><RowDefinition/>"
    L"</Grid.RowDefinitions>\n<StackPanel Grid.Row='1' Grid.Column='1' Margin='0, 0, 4, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'>"
    L"<TextBlock HorizontalAlignment='Center'>%icon1%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Bottom' HorizontalAlignment='Left' FontSize='13'>"
    L"<Bold>%header1%</Bold></TextBlock></StackPanel>\n<StackPanel Grid.Row='1' Grid.Column='3' VerticalAlignment='Center'>"
    L"<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13' TextWrapping='Wrap'>"
    L"%item_1_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='10,2,0,0'>"
    L"%icon1a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='11' Margin='4,0,0,0' TextWrapping='Wrap'>"
    L"%item_1_2%</TextBlock></StackPanel></StackPanel>\n<StackPanel Grid.Row='3' Grid.Column='1' Margin='0, 0, 4, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'>"
    L"<TextBlock HorizontalAlignment='Center'>%icon2%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='13'>"
    L"<Bold>%header2%</Bold></TextBlock></StackPanel>\n<StackPanel  Grid.Row='3' Grid.Column='3' VerticalAlignment='Center'>"
    L"<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13' TextWrapping='Wrap'>"
    L"%item_2_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='10,2,0,0'>"
    L"%icon2a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='11'  Margin='4,0,0,0' TextWrapping='Wrap'>"
    L"%item_2_2%</TextBlock></StackPanel></StackPanel>\n</Grid></StackPanel>";
// Holds only the section with suffix 2, and its placeholders keep that suffix, so the value names
// of ActivityPanelMarkup serve here too. The text is larger than there, 14 and 13 instead of 13
// and 11, and the second line is indented by 20 instead of 10. %item_2_1% has no TextWrapping
// here, so it stays on one line. Row 0 is declared but empty; the content is in row 1.
const wchar_t ActivityBackupMarkup[1190] =
    L"<StackPanel VerticalAlignment='Center' Background='%bg%'><Grid>\n<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/>"
    L"<ColumnDefinition Width='Auto'/><ColumnDefinition Width='2'/><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions>\n<Grid.RowDefinitions><RowDefinition/><RowDefinition/></Grid.RowDefinitions>"
    L"\n<StackPanel Grid.Row='1' Grid.Column='1' Margin='0, 0, 8, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'>"
    L"<TextBlock HorizontalAlignment='Center'>%icon2%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='14'>"
    L"<Bold>%header2%</Bold></TextBlock></StackPanel>\n<StackPanel  Grid.Row='1' Grid.Column='3' VerticalAlignment='Center'>"
    L"<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='14'>"
    L"%item_2_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='20,0,0,0'>"
    L"%icon2a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13'  Margin='4,0,0,0' TextWrapping='Wrap'>"
    L"%item_2_2%</TextBlock></StackPanel></StackPanel>\n</Grid></StackPanel>";
// The counterpart for suffix 1. Sizes 13 and 11, the indent of 10 and the wrapping of both item
// lines match the upper section of ActivityPanelMarkup. The templates share no text, so a change
// to the look of this section has to be made in both.
const wchar_t ActivityProjectsMarkup[1211] =
    L"<StackPanel VerticalAlignment='Center' Background='%bg%'><Grid>\n<Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/>"
    L"<ColumnDefinition Width='Auto'/><ColumnDefinition Width='2'/><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions>\n<Grid.RowDefinitions><RowDefinition/><RowDefinition/></Grid.RowDefinitions>"
    L"\n<StackPanel Grid.Row='1' Grid.Column='1' Margin='0, 0, 4, 0' VerticalAlignment='Bottom' HorizontalAlignment='Center'>"
    L"<TextBlock HorizontalAlignment='Center'>%icon1%</TextBlock><TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Bottom' HorizontalAlignment='Left' FontSize='13'>"
    L"<Bold>%header1%</Bold></TextBlock></StackPanel>\n<StackPanel Grid.Row='1' Grid.Column='3' VerticalAlignment='Center'>"
    L"<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='13' TextWrapping='Wrap'>"
    L"%item_1_1%</TextBlock><StackPanel Orientation='Horizontal' VerticalAlignment='Center' Margin='10,2,0,0'>"
    L"%icon1a%<TextBlock Background='%bg%' Foreground='%fg%' VerticalAlignment='Center' HorizontalAlignment='Left' FontSize='11' Margin='4,0,0,0' TextWrapping='Wrap'>"
    L"%item_1_2%</TextBlock></StackPanel></StackPanel>\n</Grid></StackPanel>";
// Four lines fill rows 1 to 4 of column 1, while row 0 and column 0 stay empty. Each line has its
// own colour, %fg1% to %fg4%, over the common %bg%, so one line can be coloured without touching
// the others. The first is bold at size 14 beside %status_icon%; the others are size 11, and of
// these only the second is bold. None of them wraps.
const wchar_t HeadlineMarkup[1030] =
    L"<StackPanel Background='%bg%'><Grid><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/>"
    L"<RowDefinition/></Grid.RowDefinitions><StackPanel Orientation='Horizontal' Grid.Row='1' Grid.Column='1' VerticalAlignment='Center'>"
    L"%status_icon%<TextBlock Background='%bg%' Foreground='%fg1%' HorizontalAlignment='Left' FontSize='14' Margin='4,0,0,0'>"
    L"<Bold>%row1%</Bold></TextBlock></StackPanel><TextBlock Grid.Row='2' Grid.Column='1' Background='%bg%' Foreground='%fg2%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='11'>"
    L"<Bold>%row2%</Bold></TextBlock><TextBlock Grid.Row='3' Grid.Column='1' Background='%bg%' Foreground='%fg3%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='11'>"
    L"%row3%</TextBlock><TextBlock Grid.Row='4' Grid.Column='1' Background='%bg%' Foreground='%fg4%' VerticalAlignment='Top' HorizontalAlignment='Left' FontSize='11'>"
    L"%row4%</TextBlock></Grid></StackPanel>";
// Seven label and value pairs fill the inner grid, labels right-aligned in column 0. The names of
// a pair do not always match: %msg_user_id% labels %username%, and %msg_agent_id% labels
// %client_id%. The label "Run Mode:" is literal text, so no value replaces it. The Hyperlink
// around %support_email% names no target, so what a click does is up to the code that hosts the
// markup.
const wchar_t AboutMarkup[2547] =
    L"<StackPanel><TextBlock FontSize='14'><Bold>%product_name%</Bold></TextBlock><TextBlock FontSize='12'Margin='0,2,0,8'>"
    L"<Bold>%copyright%</Bold></TextBlock><Border BorderThickness='2' BorderBrush='Black' Margin='0,4,0,4' >"
    L"<StackPanel Margin='8,0,8,8'><TextBlock FontSize='12' Margin='0,4,0,0'><Bold><Underline>%support_information%</Underline>"
    L"</Bold></TextBlock><TextBlock FontSize='11' Margin='12,4,0,0' TextWrapping='Wrap'>%please_send%  <Hyperlink>"
    L"%support_email%</Hyperlink></TextBlock><Grid Margin='64,16,8,4'><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/>"
    L"<ColumnDefinition Width='Auto'/></Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/>"
    L"<RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/></Grid.RowDefinitions>"
    L"<TextBlock Grid.Row='0' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>%msg_version%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='0' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%version%</TextBlock>"
    L"<TextBlock Grid.Row='1' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>%msg_build_date%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='1' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%build_date%</TextBlock>"
    L"<TextBlock Grid.Row='2' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>%msg_protocol_version%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='2' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%protocol_version%</TextBlock>"
    L"<TextBlock Grid.Row='3' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>%msg_user_id%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='3' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%username%</TextBlock>"
    L"<TextBlock Grid.Row='4' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>%msg_agent_id%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='4' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%client_id%</TextBlock>"
    L"<TextBlock Grid.Row='5' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>Run Mode:</Bold>"
    L"</TextBlock><TextBlock Grid.Row='5' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%run_mode%</TextBlock>"
    L"<TextBlock Grid.Row='6' Grid.Column='0' FontSize='11' HorizontalAlignment='Right'><Bold>%addl_title%</Bold>"
    L"</TextBlock><TextBlock Grid.Row='6' Grid.Column='1' FontSize='11' Margin='8,0,0,0'>%addl%</TextBlock>"
    L"</Grid><TextBlock FontSize='10' TextWrapping='Wrap' Margin='0,8,0,0'><Bold><Underline>%additional_copyrights%</Underline>"
    L"</Bold></TextBlock><TextBlock FontSize='10' TextWrapping='Wrap' Margin='8,8,0,0'>%library_1%</TextBlock>"
    L"</StackPanel></Border></StackPanel>";
// %team% has the same indent of 8 as %email% but no top margin, so the two lines read as one
// block, told apart by the fixed gray.
const wchar_t TwoFactorEmailMarkup[253] =
    L"<StackPanel><TextBlock FontSize='14' TextWrapping='Wrap'>%msg%</TextBlock><TextBlock FontSize='14' Margin='8,8,0,0'>"
    L"<Bold>%email%</Bold></TextBlock><TextBlock FontSize='14' Margin='8,0,0,0' Foreground='gray'><Bold>%team%</Bold>"
    L"</TextBlock></StackPanel>";
// Message and indented bold line as in TwoFactorEmailMarkup, without the gray third line.
const wchar_t TwoFactorDataMarkup[161] =
    L"<StackPanel><TextBlock FontSize='14' TextWrapping='Wrap'>%msg%</TextBlock><TextBlock FontSize='14' Margin='8,8,0,0'>"
    L"<Bold>%data%</Bold></TextBlock></StackPanel>";
// The bullets are Ellipse elements of 6 x 6 units beside their texts. Their number is fixed at
// two: both rows are part of the template, so an empty %point2% would still leave its dot. Below
// them %icon% stands left of a red notice with a link under it, and that Hyperlink, too, names no
// target.
const wchar_t WhatsNewMarkup[1512] =
    L"<StackPanel><TextBlock Foreground='Black' Margin='0,0,0,0' FontSize='18' VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"<Bold>%header%</Bold></TextBlock><TextBlock Foreground='Black' Margin='8,8,0,0' FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"%msg1%</TextBlock><StackPanel Margin='4,4,0,0' Orientation='Horizontal'><Ellipse Margin='8,0,0,0' Height='6' Width='6' Fill='Black' />"
    L"<TextBlock Foreground='Black' Margin='8,0,0,0' FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"%point1%</TextBlock></StackPanel><StackPanel Margin='4,2,0,0' Orientation='Horizontal'><Ellipse Margin='8,0,0,0' Height='6' Width='6' Fill='Black' />"
    L"<TextBlock Foreground='Black' Margin='8,0,0,0' FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"%point2%</TextBlock></StackPanel><StackPanel  Orientation='Horizontal' Margin='0,24,0,0'>%icon%<StackPanel>"
    L"<TextBlock Foreground='Red' Margin='8,0,0,0' FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"<Bold>%net40%</Bold></TextBlock><TextBlock Foreground='Black' Margin='8,0,0,0' FontSize='11'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"<Hyperlink>%net40_click%</Hyperlink></TextBlock></StackPanel></StackPanel><TextBlock Foreground='Black' Margin='8,12,0,4' FontSize='11'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"%later%</TextBlock></StackPanel>";
// A lone TextBlock without a panel around it, so a second element could be added only by wrapping
// both in one.
const wchar_t WhatsNewQuestionMarkup[149] =
    L"<TextBlock Margin='0,0,0,0' FontSize='14' VerticalAlignment='Top' HorizontalAlignment='Left' TextWrapping='Wrap'>"
    L"<Bold>%question%</Bold></TextBlock>";
// The bound can be checked by hand here: 12 + 11 + 5 + 12 + 13 = 53 characters for the four tags
// and %msg%, plus the null, makes 54.
const wchar_t TeamChooserMarkup[54] =
    L"<StackPanel><TextBlock>%msg%</TextBlock></StackPanel>";

// Bare file names without a folder. A new name needs the bound raised here and in the header; a
// bound above the number of names would leave null pointers, which the loop in IsKeptConfigFile
// would visit.
const wchar_t* const ConfigFolderKeepList[4] = {L"tarvoclient.cfg", L"tarvoshares.cfg", L"TarvoBackup.cfg.xml",
                                                L"tarvoclient.log"};

// Expects the bare name, since a full path equals no entry. The whole name has to match:
// "TARVOCLIENT.LOG" is kept, "tarvoclient.log.1" is not.
bool IsKeptConfigFile(const std::wstring& name) {
  // The ordinal comparison does not depend on the user's language, and -1 makes it read both
  // strings up to their null. A failed call returns 0, which is not CSTR_EQUAL, so it counts as no
  // match.
  for (const wchar_t* kept : ConfigFolderKeepList)
    if (CompareStringOrdinal(name.c_str(), -1, kept, -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

// Returns the map itself, so changes by one caller are seen by the others. It holds plain
// pointers: erasing or overwriting an entry does not delete the object, and deleting an object
// leaves its entry dangling until it is removed.
std::map<int, CProjectStatus*>& ProjectStatusMap() {
  // Built on the first call, so it is ready even if that call comes from the constructor of
  // another global.
  static std::map<int, CProjectStatus*> map;
  return map;
}

std::wstring ToUpperCopy(const std::wstring& text) {
  std::wstring copy = text;
  // Works on one wchar_t at a time, so the length never changes and a letter whose upper case
  // needs two characters is not expanded. The result follows the current C locale.
  for (wchar_t& c : copy) c = static_cast<wchar_t>(towupper(c));
  return copy;
}
