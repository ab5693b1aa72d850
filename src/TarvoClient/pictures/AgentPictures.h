// The agent's own pictures, drawn for it as SVG documents: the mark in its states (window, tray and tab
// icons), the logos, the security stamp, the network pictures and the menu-row pictures. The program
// registers them among its own resources (ProgramPictures.h) and the agent's brand module among its
// resources; the texts are plain data, so both take them from this one header.
#pragma once

#include <string>

namespace agent_pictures {

// The palette: the mark's blues, the state colours and the ink of drawn lines.
inline constexpr const char* kBlueLight = "#3d82db";
inline constexpr const char* kBlueDark = "#1e3f7a";
inline constexpr const char* kGreyLight = "#b4bac3";
inline constexpr const char* kGreyDark = "#6b7380";
inline constexpr const char* kGreen = "#2e9e44";
inline constexpr const char* kAmber = "#e8a317";
inline constexpr const char* kRed = "#d2352b";
inline constexpr const char* kInk = "#39424e";

inline std::string SvgOpen(int width, int height) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) + "\">";
}

// The mark, a cloud with an upward arrow on a round ground, in a 32 x 32 box at (x, y) scaled by scale.
inline std::string MarkShape(const char* top, const char* bottom, const std::string& id, double x = 0, double y = 0,
                             double scale = 1) {
  return "<defs><linearGradient id=\"" + id + "\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
         top + "\"/><stop offset=\"1\" stop-color=\"" + bottom + "\"/></linearGradient></defs><g transform=\"translate(" +
         std::to_string(x) + " " + std::to_string(y) + ") scale(" + std::to_string(scale) +
         ")\"><circle cx=\"16\" cy=\"16\" r=\"15\" fill=\"url(#" + id +
         ")\"/><path d=\"M9.5 23h13.5a4.5 4.5 0 0 0 .6-8.96A6.5 6.5 0 0 0 11.2 12.6 5.2 5.2 0 0 0 9.5 23z\" fill=\"#fff\"/>"
         "<path d=\"M16 12.2l-4.2 4.3h2.7v4.3h3v-4.3h2.7z\" fill=\"" +
         bottom + "\"/></g>";
}

// A round badge at the mark's lower right with a symbol: "dot", "alert", "check", "arrows" or "cross".
inline std::string Badge(const char* colour, const std::string& symbol) {
  std::string badge = "<circle cx=\"24.5\" cy=\"24.5\" r=\"7\" fill=\"" + std::string(colour) +
                      "\" stroke=\"#fff\" stroke-width=\"1.5\"/>";
  const std::string line = "fill=\"none\" stroke=\"#fff\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
  if (symbol == "alert") badge += "<path d=\"M24.5 20.5v5\" " + line + "/><circle cx=\"24.5\" cy=\"28.2\" r=\"1.2\" fill=\"#fff\"/>";
  if (symbol == "check") badge += "<path d=\"M21.3 24.6l2.2 2.2 4.3-4.4\" " + line + "/>";
  if (symbol == "arrows") badge += "<path d=\"M21.5 23.5a3.2 3.2 0 0 1 5.8-1.2M27.5 25.5a3.2 3.2 0 0 1-5.8 1.2\" " + line +
                                   "/><path d=\"M27.9 20.2v2.6h-2.6M21.1 28.8v-2.6h2.6\" " + line + "/>";
  if (symbol == "cross") badge += "<path d=\"M22.2 22.2l4.6 4.6M26.8 22.2l-4.6 4.6\" " + line + "/>";
  return badge;
}

// Icon numbers: 1 and 6 the agent (window and main tray icon), 2 disconnected, 3 connecting, 4 online,
// 5 alert, 7 complete, 8 active, 9 offline.
inline std::string StateIcon(int number) {
  const bool grey = number == 2 || number == 9;
  std::string svg = SvgOpen(32, 32) + MarkShape(grey ? kGreyLight : kBlueLight, grey ? kGreyDark : kBlueDark, "m");
  switch (number) {
    case 3: svg += Badge(kAmber, "dot"); break;
    case 4: svg += Badge(kGreen, "dot"); break;
    case 5: svg += Badge(kRed, "alert"); break;
    case 7: svg += Badge(kGreen, "check"); break;
    case 8: svg += Badge(kBlueLight, "arrows"); break;
    case 9: svg += Badge(kRed, "cross"); break;
    default: break;
  }
  return svg + "</svg>";
}

// The logos, on a transparent ground so that the header band shows through: the mark and the name,
// "Tarvo", in the colour given (white on a dark band, the dark blue on a light one). A logo's height is
// the height of the header band it heads, and the band holds the headline beside the logo (40 pixels
// from 22 down at 96 dots per inch): so both logos are 64 high. The combined logo heads the main window
// (150 x 64), the basic logo the dialogs and the settings sheet (112 x 64).
inline std::string Logo(bool combined, const char* text) {
  const int width = combined ? 150 : 112, height = 64;
  const double mark = combined ? 36 : 30, top = (height - mark) / 2;
  return SvgOpen(width, height) + MarkShape(kBlueLight, kBlueDark, "l", 6, top, mark / 32) +
         "<text x=\"" + std::to_string(static_cast<int>(mark + 12)) + "\" y=\"" + (combined ? "40" : "39") +
         "\" font-family=\"DejaVu Sans\" font-weight=\"bold\" font-size=\"" + (combined ? "23" : "19") + "\" fill=\"" +
         text + "\">Tarvo</text></svg>";
}

// Bitmap 286: the stamp shown while the connection to the server is encrypted (98 x 54).
inline std::string SecurityStamp() {
  return SvgOpen(98, 54) +
         "<rect x=\"1\" y=\"1\" width=\"96\" height=\"52\" rx=\"7\" fill=\"#f3faf4\" stroke=\"" + std::string(kGreen) +
         "\" stroke-width=\"2\"/><rect x=\"10\" y=\"24\" width=\"20\" height=\"16\" rx=\"2.5\" fill=\"" + kGreen +
         "\"/><path d=\"M14 24v-5a6 6 0 0 1 12 0v5\" fill=\"none\" stroke=\"" + kGreen +
         "\" stroke-width=\"3\"/><circle cx=\"20\" cy=\"31\" r=\"2.2\" fill=\"#fff\"/>"
         "<text x=\"37\" y=\"27\" font-family=\"DejaVu Sans\" font-weight=\"bold\" font-size=\"12\" fill=\"" +
         kGreen + "\">Secure</text><text x=\"37\" y=\"41\" font-family=\"DejaVu Sans\" font-size=\"9.5\" fill=\"" + kInk +
         "\">encrypted</text></svg>";
}

// A computer's screen and stand at (x, y), w wide.
inline std::string Computer(double x, double y, double w) {
  const double h = w * 0.72;
  return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
         "\" height=\"" + std::to_string(h) + "\" rx=\"1.5\" fill=\"#dfe9f7\" stroke=\"" + kInk +
         "\" stroke-width=\"1.4\"/><path d=\"M" + std::to_string(x + w / 2) + " " + std::to_string(y + h) + "v" +
         std::to_string(w * 0.18) + "m-" + std::to_string(w * 0.25) + " 0h" + std::to_string(w * 0.5) +
         "\" stroke=\"" + kInk + "\" stroke-width=\"1.4\" fill=\"none\"/>";
}

// Signal-strength bars, four rising bars in a box at (x, y) of w x h.
inline std::string Bars(double x, double y, double w, double h, const char* colour) {
  std::string bars;
  const double bar = w / 5.5;
  for (int i = 0; i < 4; ++i) {
    const double height = h * (i + 1) / 4;
    bars += "<rect x=\"" + std::to_string(x + i * bar * 1.45) + "\" y=\"" + std::to_string(y + h - height) +
            "\" width=\"" + std::to_string(bar) + "\" height=\"" + std::to_string(height) + "\" rx=\"0.6\" fill=\"" +
            colour + "\"/>";
  }
  return bars;
}

// A network cable's plug in a box at (x, y) of w x h.
inline std::string Plug(double x, double y, double w, double h) {
  return "<path d=\"M" + std::to_string(x) + " " + std::to_string(y + h / 2) + "h" + std::to_string(w * 0.35) +
         "\" stroke=\"" + kInk + "\" stroke-width=\"2\"/><rect x=\"" + std::to_string(x + w * 0.35) + "\" y=\"" +
         std::to_string(y + h * 0.15) + "\" width=\"" + std::to_string(w * 0.4) + "\" height=\"" +
         std::to_string(h * 0.7) + "\" rx=\"1\" fill=\"" + kBlueLight + "\" stroke=\"" + kInk +
         "\"/><path d=\"M" + std::to_string(x + w * 0.75) + " " + std::to_string(y + h * 0.35) + "h" +
         std::to_string(w * 0.22) + "M" + std::to_string(x + w * 0.75) + " " + std::to_string(y + h * 0.65) + "h" +
         std::to_string(w * 0.22) + "\" stroke=\"" + kInk + "\" stroke-width=\"1.5\"/>";
}

// Bitmap 361: the connection list's images, six of 32 x 16 on magenta (the list's transparent colour):
// 0 a cable plug, 1 signal-strength bars, 3 and 4 the same with the green dot of the current connection;
// 2 and 5 are empty.
inline std::string ConnectionStrip() {
  std::string svg = SvgOpen(192, 16) + "<rect width=\"192\" height=\"16\" fill=\"#ff00ff\"/>";
  for (int current = 0; current < 2; ++current) {
    const double at = current * 96;
    svg += Plug(at + 3, 2, 22, 12) + Bars(at + 38, 2, 18, 12, kBlueDark);
    if (current)
      for (double dot : {at + 27.5, at + 59.5}) svg += "<circle cx=\"" + std::to_string(dot) + "\" cy=\"11.5\" r=\"3.5\" fill=\"" + kGreen + "\"/>";
  }
  return svg + "</svg>";
}

// Bitmaps 363 and 364 (32 x 32): computers joined by a cable (a wired connection), and a computer with
// signal-strength bars (a wireless one).
inline std::string WiredComputers() {
  return SvgOpen(32, 32) + Computer(1, 5, 13) + Computer(18, 5, 13) +
         "<path d=\"M7.5 17.5v8h17v-8\" fill=\"none\" stroke=\"" + kBlueLight + "\" stroke-width=\"2\"/>" +
         "<rect x=\"13\" y=\"23\" width=\"6\" height=\"5\" rx=\"1\" fill=\"" + kBlueDark + "\"/></svg>";
}
inline std::string WirelessComputer() {
  return SvgOpen(32, 32) + Computer(2, 11, 18) + Bars(21, 2, 10, 14, kBlueDark) + "</svg>";
}

// Bitmap 384 (48 x 48): a wireless modem stick with its signal and a warning sign.
inline std::string WirelessModemWarning() {
  return SvgOpen(48, 48) +
         "<rect x=\"4\" y=\"16\" width=\"26\" height=\"12\" rx=\"3\" fill=\"#dfe9f7\" stroke=\"" + std::string(kInk) +
         "\" stroke-width=\"1.5\"/><rect x=\"30\" y=\"18.5\" width=\"7\" height=\"7\" fill=\"" + kGreyLight +
         "\" stroke=\"" + kInk + "\"/>" + Bars(8, 4, 14, 10, kBlueDark) +
         "<path d=\"M33 31l10 16H23z\" fill=\"" + kAmber + "\" stroke=\"" + kInk +
         "\" stroke-linejoin=\"round\"/><path d=\"M33 36v5\" stroke=\"" + kInk +
         "\" stroke-width=\"2\" stroke-linecap=\"round\"/><circle cx=\"33\" cy=\"44\" r=\"1.2\" fill=\"" + kInk + "\"/></svg>";
}

// The menu rows' pictures (16 x 16): 425 locked files (a padlock), 426 projects (a folder with the sync
// arrows), 427 update (a download arrow), 444 sync violations (a warning sign).
inline std::string MenuPicture(int key) {
  std::string svg = SvgOpen(16, 16);
  const std::string ink(kInk);
  switch (key) {
    case 425:
      svg += "<rect x=\"3\" y=\"7\" width=\"10\" height=\"8\" rx=\"1.5\" fill=\"" + std::string(kAmber) + "\" stroke=\"" + ink +
             "\"/><path d=\"M5 7V5a3 3 0 0 1 6 0v2\" fill=\"none\" stroke=\"" + ink + "\" stroke-width=\"1.5\"/>";
      break;
    case 426:
      svg += "<path d=\"M1 3.5h5l1.5 1.5H15v9H1z\" fill=\"#f2c75c\" stroke=\"" + ink +
             "\" stroke-linejoin=\"round\"/><path d=\"M5.5 10a2.6 2.6 0 0 1 4.7-1.4M10.5 11a2.6 2.6 0 0 1-4.7 1.4\" fill=\"none\" "
             "stroke=\"" + std::string(kBlueDark) + "\" stroke-width=\"1.3\"/>";
      break;
    case 427:
      svg += "<path d=\"M8 1.5v9M4 7l4 4 4-4\" fill=\"none\" stroke=\"" + std::string(kGreen) +
             "\" stroke-width=\"2.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/><path d=\"M2 14.5h12\" stroke=\"" + ink +
             "\" stroke-width=\"1.6\" stroke-linecap=\"round\"/>";
      break;
    default:
      svg += "<path d=\"M8 1.5l7 13H1z\" fill=\"" + std::string(kAmber) + "\" stroke=\"" + ink +
             "\" stroke-linejoin=\"round\"/><path d=\"M8 6v4.2\" stroke=\"" + ink +
             "\" stroke-width=\"1.6\" stroke-linecap=\"round\"/><circle cx=\"8\" cy=\"12.4\" r=\"0.9\" fill=\"" + ink + "\"/>";
      break;
  }
  return svg + "</svg>";
}

// Icons 391 and 390 (16 x 16): the report lists' direction of a transfer, a green arrow pointing right
// (outgoing, 391) or left (incoming, 390).
inline std::string DirectionArrow(bool outgoing) {
  const std::string arrow = outgoing ? "M1.5 6h7.5V2.5L15 8l-6 5.5V10H1.5z" : "M14.5 6H7V2.5L1 8l6 5.5V10h7.5z";
  return SvgOpen(16, 16) + "<path d=\"" + arrow + "\" fill=\"" + kGreen + "\" stroke=\"#1f6e2f\" stroke-linejoin=\"round\"/></svg>";
}

// Bitmap 324 (39 x 13): a popup's close button, its normal, hot and pressed states side by side (13 x 13
// each): a light grey cross, then a white one on red and on a darker red. Nothing black, which the button
// takes as transparent.
inline std::string CloseButtonStrip() {
  const auto cross = [](int x, const char* colour) {
    const std::string left = std::to_string(x + 3.5), right = std::to_string(x + 9.5);
    return "<path d=\"M" + left + " 3.5L" + right + " 9.5M" + right + " 3.5L" + left + " 9.5\" stroke=\"" + colour +
           "\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>";
  };
  return SvgOpen(39, 13) + cross(0, kGreyLight) + "<rect x=\"13\" y=\"0\" width=\"13\" height=\"13\" rx=\"2\" fill=\"" + kRed +
         "\"/>" + cross(13, "#ffffff") + "<rect x=\"26\" y=\"0\" width=\"13\" height=\"13\" rx=\"2\" fill=\"#9e2019\"/>" +
         cross(26, "#ffffff") + "</svg>";
}

// Icon 399 (16 x 16): the small "x" of a list's button that removes its row.
inline std::string RemoveMark() {
  return SvgOpen(16, 16) + "<path d=\"M4.5 4.5l7 7M11.5 4.5l-7 7\" stroke=\"" + kRed +
         "\" stroke-width=\"2.4\" stroke-linecap=\"round\"/></svg>";
}

// A 32 x 32 drawing shown size x size pixels.
inline std::string SvgScaled(int size) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(size) + "\" height=\"" +
         std::to_string(size) + "\" viewBox=\"0 0 32 32\">";
}

// Pictures 369 (32 x 32: the folder warnings, the popups of a limited connection and of a failed lock)
// and 385 (48 x 48: the message boxes of warnings and errors): an amber triangle with an exclamation mark.
inline std::string WarningSign(int size = 32) {
  const std::string ink(kInk);
  return SvgScaled(size) + "<path d=\"M16 3l14 25H2z\" fill=\"" + kAmber + "\" stroke=\"" + ink +
         "\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/><path d=\"M16 11v9\" stroke=\"" + ink +
         "\" stroke-width=\"3\" stroke-linecap=\"round\"/><circle cx=\"16\" cy=\"24\" r=\"1.8\" fill=\"" + ink +
         "\"/></svg>";
}

// Picture 414 (48 x 48): the message boxes of notes, the agent's mark with a blue "i" badge.
inline std::string NotePicture() {
  return SvgScaled(48) + MarkShape(kBlueLight, kBlueDark, "n") +
         "<circle cx=\"24.5\" cy=\"24.5\" r=\"7\" fill=\"" + std::string(kBlueLight) +
         "\" stroke=\"#fff\" stroke-width=\"1.5\"/><circle cx=\"24.5\" cy=\"21.2\" r=\"1.2\" fill=\"#fff\"/>"
         "<path d=\"M24.5 23.6v4.6\" stroke=\"#fff\" stroke-width=\"2\" stroke-linecap=\"round\"/></svg>";
}

// Pictures 418 and 417 (32 x 32): a padlock, closed (a file locked) or open (a file unlocked).
inline std::string Padlock(bool closed) {
  const std::string ink(kInk);
  const std::string shackle = closed ? "M10 15v-4a6 6 0 0 1 12 0v4" : "M10 15v-4a6 6 0 0 1 11.6-2.2";
  return SvgOpen(32, 32) + "<path d=\"" + shackle + "\" fill=\"none\" stroke=\"" + ink +
         "\" stroke-width=\"2.5\" stroke-linecap=\"round\"/><rect x=\"6\" y=\"15\" width=\"20\" height=\"14\" rx=\"2.5\" "
         "fill=\"" + std::string(closed ? kAmber : kGreen) + "\" stroke=\"" + ink +
         "\" stroke-width=\"1.5\"/><circle cx=\"16\" cy=\"21\" r=\"2\" fill=\"" + ink + "\"/><path d=\"M16 22v3.5\" stroke=\"" +
         ink + "\" stroke-width=\"2\" stroke-linecap=\"round\"/></svg>";
}

// Pictures 436 and 435 (24 x 24) of the sync violations question's choices: save the changes (a folder
// with a green arrow into it) and undo them (a red arrow turning back).
inline std::string ViolationChoice(bool save) {
  const std::string ink(kInk);
  if (save)
    return SvgOpen(24, 24) + "<path d=\"M2 6h7l2 2h11v13H2z\" fill=\"#f2c75c\" stroke=\"" + ink +
           "\" stroke-linejoin=\"round\"/><path d=\"M12 10v7M8.5 13.5L12 17l3.5-3.5\" fill=\"none\" stroke=\"" + kGreen +
           "\" stroke-width=\"2.4\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
  return SvgOpen(24, 24) + "<path d=\"M8 5L3 10l5 5\" fill=\"none\" stroke=\"" + kRed +
         "\" stroke-width=\"2.6\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/><path d=\"M3.5 10H14a6 6 0 0 1 0 12H8\" "
         "fill=\"none\" stroke=\"" + kRed + "\" stroke-width=\"2.6\" stroke-linecap=\"round\"/></svg>";
}

// The brand bitmap 1, beside the set-up options page's note that names the tray icon: the icon as the
// tray shows it while the agent is online (the mark with its green badge), 21 x 21: the page's picture
// control is 15 x 13 dialog units, 22 x 21 pixels in the dialogs' standard font.
inline std::string SetupPagePicture() {
  return SvgScaled(21) + MarkShape(kBlueLight, kBlueDark, "s") + Badge(kGreen, "dot") + "</svg>";
}

// The brand bitmaps that the status texts show (by the numbers the markup asks for): 3 disconnected,
// 4 connecting and 5 online (the mark with its state's badge, 32 x 32, drawn at 16 x 16); 6 backups (the
// mark) and 7 projects (the folder with the sync arrows), 16 x 16; 8 complete, 9 in progress and 10 an
// alert, the state's badge alone, 14 x 14. Empty for another number.
inline std::string StatusPicture(int number) {
  const auto badge = [](const char* colour, const char* symbol) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"14\" viewBox=\"17 17 15 15\">" +
           Badge(colour, symbol) + "</svg>";
  };
  switch (number) {
    case 3: return StateIcon(9);
    case 4: return StateIcon(3);
    case 5: return StateIcon(4);
    case 6: return SvgScaled(16) + MarkShape(kBlueLight, kBlueDark, "b") + "</svg>";
    case 7: return MenuPicture(426);
    case 8: return badge(kGreen, "check");
    case 9: return badge(kBlueLight, "arrows");
    case 10: return badge(kRed, "alert");
    default: return std::string();
  }
}

}  // namespace agent_pictures
