// Inside the Windows layer only: what the layer's libcurl clients (HTTP, FTP) share.
#pragma once

#include <openssl/ssl.h>

namespace platform {

// libcurl's global set-up, done once before the first transfer of any client.
void InitCurlOnce();

// Adds the extra authority of TARVO_CA_FILE (when set) to the trust store of a TLS context; it adds to
// the system's authorities, it does not replace them.
void AddExtraAuthority(SSL_CTX* context);

}  // namespace platform
