#include "pictures/ProgramPictures.h"

#include <mutex>
#include <string>
#include <utility>

#include "pictures/AgentPictures.h"
#include "pictures/PictureTable.h"

namespace program_pictures {
namespace {

using agent_pictures::PictureTable;

PictureTable* MakeTable() {
  auto* table = new PictureTable;
  for (int number = 1; number <= 9; ++number) table->Add(PictureTable::kIcon, number, agent_pictures::StateIcon(number));
  // The program's logos stand on the light header band of a brand that gives none.
  table->Add(PictureTable::kBitmap, kCombinedLogo, agent_pictures::Logo(true, agent_pictures::kBlueDark));
  table->Add(PictureTable::kBitmap, kBasicLogo, agent_pictures::Logo(false, agent_pictures::kBlueDark));
  table->Add(PictureTable::kBitmap, 286, agent_pictures::SecurityStamp());
  table->Add(PictureTable::kBitmap, 361, agent_pictures::ConnectionStrip());
  table->Add(PictureTable::kBitmap, 363, agent_pictures::WiredComputers());
  table->Add(PictureTable::kBitmap, 364, agent_pictures::WirelessComputer());
  table->Add(PictureTable::kBitmap, 384, agent_pictures::WirelessModemWarning());
  // The report lists' pictures: the directions of a transfer and the journal's remove button.
  table->Add(PictureTable::kIcon, 390, agent_pictures::DirectionArrow(false));
  table->Add(PictureTable::kIcon, 391, agent_pictures::DirectionArrow(true));
  table->Add(PictureTable::kIcon, 399, agent_pictures::RemoveMark());
  // The sync page's headline arrows (inbound, outbound) and the popups' close button.
  table->Add(PictureTable::kBitmap, 402, agent_pictures::DirectionArrow(false));
  table->Add(PictureTable::kBitmap, 403, agent_pictures::DirectionArrow(true));
  table->Add(PictureTable::kBitmap, 324, agent_pictures::CloseButtonStrip());
  // The warning sign and the padlocks (the lock editor's headline has the closed one too), as icons
  // (dialogs) and as bitmaps (popups, markup images); the message boxes' pictures.
  const std::pair<int, std::string> signs[] = {{369, agent_pictures::WarningSign()},
                                               {385, agent_pictures::WarningSign(48)},
                                               {414, agent_pictures::NotePicture()},
                                               {417, agent_pictures::Padlock(false)},
                                               {418, agent_pictures::Padlock(true)},
                                               {419, agent_pictures::Padlock(true)}};
  for (const auto& [number, svg] : signs) {
    table->Add(PictureTable::kIcon, number, svg);
    table->Add(PictureTable::kBitmap, number, svg);
  }
  table->Add(PictureTable::kBitmap, 435, agent_pictures::ViolationChoice(false));
  table->Add(PictureTable::kBitmap, 436, agent_pictures::ViolationChoice(true));
  // The menu rows' pictures, the newer set and the same for older systems.
  const int menu[][2] = {{425, 430}, {426, 432}, {427, 431}, {444, 445}};
  for (const auto& row : menu) {
    table->Add(PictureTable::kBitmap, row[0], agent_pictures::MenuPicture(row[0]));
    table->Add(PictureTable::kBitmap, row[1], agent_pictures::MenuPicture(row[0]));
  }
  return table;
}

}  // namespace

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Lives as long as the process: the program's resource table points into it. Its place on the heap
    // makes it the program's (not a module's).
    static PictureTable* table = MakeTable();
    table->Register(table);
  });
}

}  // namespace program_pictures
