// A real FTP peer on loopback for the tests of the FTP client and of the uploads that use it:
// pyftpdlib (Debian's python3-pyftpdlib, so Debian's own python3) serving a folder to one user, on a
// free port; the passive-only variant refuses PORT and EPRT, as a server behind a firewall does; the
// TLS variant requires explicit TLS ("AUTH TLS"; pyftpdlib 1.5 serves the logon over it, not its data
// connections).
#pragma once

#include <string>

#include "HttpTestServers.h"

namespace tarvo::test {

class FtpTestServer : public TestServerProcess {
 public:
  // Serves the folder (POSIX path) to the user with the password and pyftpdlib's permissions (read-only:
  // "elr"); Port() once it listens.
  void Start(const std::string& folder, const std::string& user, const std::string& password, bool passiveOnly,
             const std::string& permissions = "elradfmwMT", const std::string& certificateFolder = "") {
    static const char kServer[] = R"PY(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, mode, perm, certificates = sys.argv[1:7]
logging.basicConfig(level=logging.CRITICAL)
users = DummyAuthorizer()
users.add_user(user, password, root, perm=perm)
base = FTPHandler
if certificates:
    from pyftpdlib.handlers import TLS_FTPHandler as base
    base.certfile = certificates + '/e.pem'
    base.keyfile = certificates + '/k.pem'
    base.tls_control_required = True
    base.tls_data_required = True
class Handler(base):
    authorizer = users
    if mode == 'passive':
        def ftp_PORT(self, line): self.respond('502 Active mode is not allowed.')
        def ftp_EPRT(self, line): self.respond('502 Active mode is not allowed.')
server = FTPServer(('127.0.0.1', 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)PY";
    Spawn({"/usr/bin/python3", "-u", "-c", kServer, folder.c_str(), user.c_str(), password.c_str(),
           passiveOnly ? "passive" : "any", permissions.c_str(), certificateFolder.c_str()},
          "", true);
    std::string port;
    ASSERT_TRUE(ReadLine(port)) << "pyftpdlib did not start";
    m_port = static_cast<unsigned short>(std::stoi(port));
    m_base = "ftp://127.0.0.1:" + port;
  }
  unsigned short Port() const { return m_port; }

 private:
  unsigned short m_port = 0;
};

}  // namespace tarvo::test
