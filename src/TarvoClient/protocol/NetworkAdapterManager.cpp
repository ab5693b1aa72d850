/*
 * Answers each query with an empty string; no adapter is looked at.
 */
#include "NetworkAdapterManager.h"

std::wstring CNetworkAdapterManager::GetPrimaryMac() { return std::wstring(); }
