#!/usr/bin/env python3
"""The directory server of the directory-service tests: OpenLDAP's slapd, unprivileged, in a folder of
the caller's, on 127.0.0.1.

    directory_test_peer.py start FOLDER   loads the test directory and starts slapd on a free port of
                                          127.0.0.1 and 127.0.0.2 (without TLS); prints its address
                                          (ldap://127.0.0.1:PORT) once it answers
    directory_test_peer.py stop FOLDER    ends the slapd started in FOLDER (killed: the data goes)

The directory (suffix dc=example,dc=test): ou=People with the users "ann" (password "s3cret-pw") and
"bob" (password "other pw"), ou=Groups with the group "staff". Passwords are readable by nobody; everyone
may read the rest.
"""
import os
import select
import signal
import socket
import subprocess
import sys
import time

SUFFIX = "dc=example,dc=test"

CONFIG = """include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile {folder}/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
maxsize 10485760
suffix "{suffix}"
rootdn "cn=admin,{suffix}"
directory {folder}/db
access to attrs=userPassword by anonymous auth by * none
access to * by * read
"""

DATA = """dn: {suffix}
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: ou=People,{suffix}
objectClass: organizationalUnit
ou: People

dn: ou=Groups,{suffix}
objectClass: organizationalUnit
ou: Groups

dn: uid=ann,ou=People,{suffix}
objectClass: inetOrgPerson
uid: ann
cn: Ann Example
sn: Example
mail: ann@example.test
userPassword: s3cret-pw

dn: uid=bob,ou=People,{suffix}
objectClass: inetOrgPerson
uid: bob
cn: Bob Example
sn: Example
userPassword: other pw

dn: cn=staff,ou=Groups,{suffix}
objectClass: groupOfNames
cn: staff
member: uid=ann,ou=People,{suffix}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(folder):
    folder = os.path.abspath(folder)
    os.makedirs(os.path.join(folder, "db"), mode=0o700, exist_ok=True)
    config = os.path.join(folder, "slapd.conf")
    with open(config, "w") as f:
        f.write(CONFIG.format(folder=folder, suffix=SUFFIX))
    data = os.path.join(folder, "data.ldif")
    with open(data, "w") as f:
        f.write(DATA.format(suffix=SUFFIX))
    subprocess.run(["slapadd", "-q", "-f", config, "-l", data], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    port = free_port()
    # Also on 127.0.0.2: an address the component does not count as this machine's, for the tests
    # of what it sends to another machine.
    uris = "ldap://127.0.0.1:%d/ ldap://127.0.0.2:%d/" % (port, port)
    subprocess.run(["slapd", "-f", config, "-h", uris], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                print("ldap://127.0.0.1:%d" % port)
                return 0
        except OSError:
            time.sleep(0.05)
    stop(folder)
    return 1


def stop(folder):
    """Ends the server at once: its directory is thrown away with the folder. The server runs in the
    background (it is nobody's child here): it is reached through a descriptor of its own, opened only on
    a slapd, so that a number another process took after it ended is never signalled."""
    try:
        with open(os.path.join(folder, "slapd.pid")) as f:
            pid = int(f.read().strip())
        process = os.pidfd_open(pid)
    except (OSError, ValueError):
        return 0
    try:
        if os.path.basename(os.readlink("/proc/%d/exe" % pid)) != "slapd":
            return 0
        signal.pidfd_send_signal(process, signal.SIGKILL)
        select.select([process], [], [], 10)  # readable once it has ended
    except OSError:
        pass
    finally:
        os.close(process)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
