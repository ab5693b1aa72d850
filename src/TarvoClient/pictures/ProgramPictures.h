// The agent's own pictures among the program's resources, under the numbers its windows load: the icons
// 1 to 9 (the brand's icon numbers: what a window shows when the brand has no icon of that number), the
// logos (202 combined, 204 basic: shown when the brand gives no logo), the security stamp 286, the
// connection pictures 361, 363 and 364, the modem warning's picture 384, the menu rows' pictures
// 425, 426, 427 and 444 (430, 432, 431 and 445 the same for older systems), and the report lists' icons
// 390 and 391 (incoming and outgoing) and 399 (a row's remove button).
#pragma once

namespace program_pictures {

inline constexpr int kCombinedLogo = 202;
inline constexpr int kBasicLogo = 204;

// Registers the pictures once for the life of the process; later calls do nothing. Safe on any thread.
void Register();

}  // namespace program_pictures
