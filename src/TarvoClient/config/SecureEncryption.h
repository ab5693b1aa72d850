// Protection of stored secrets with the data-protection API: the text's UTF-8 bytes are encrypted in the
// scope of the Windows account that runs the process, under the description and an entropy text that
// must stay the same for the life of an installation (a blob protected under one entropy cannot be read
// under another). The routines keep no state and may run on any thread.
#pragma once

#include <string>

#include "Core/ByteBuffer.h"

// The entropy of the credential store: a setting of the build (TARVO_CREDENTIAL_ENTROPY).
const std::string& CredentialEntropy();

// True and the blob appended to the buffer on success; logs "Encryption failed: " + code otherwise.
bool ProtectText(const std::wstring& description, const std::wstring& value, CByteBuffer& out,
                 const std::string& entropy);
// True and the text on success; machineScope is set when only the machine-scope attempt succeeded. Logs
// "Unencryption failed: " + code when both fail, leaving the text unchanged.
bool UnprotectText(const CByteBuffer& blob, std::wstring& text, bool& machineScope, const std::string& entropy);
