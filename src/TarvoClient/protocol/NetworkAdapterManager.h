// What the login needs of the network adapter manager: the hardware address of the primary adapter.
// The adapter list is not built yet, so the list is empty and so is the address (the result the rule
// gives for a list without a physical adapter).
#pragma once

#include <string>

class CNetworkAdapterManager {
 public:
  // Of the adapters in ascending order of their unique id: the first physical one whose physical medium
  // is unspecified (0), else the first physical one, else none (empty text).
  static std::wstring GetPrimaryMac();
};
