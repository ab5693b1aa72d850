"""The service's web API for the protocol test server (the script's "web_api" object): the account
operations the agent's setup wizard, password dialog and web front end ask for, over plain HTTP on the
server's own loopback address.

Every request is "GET /TarvoWebApi?command=<c>&clientId=<key>&<name>=<value>..." with the command's own
parameters in ascending order of their names, names and values percent-encoded from their UTF-8 bytes
(every byte but 0-9, A-Z and a-z, upper-case hex). The reply is "<response><responseCode>n</responseCode>
<commandResponse>...</commandResponse></response>". A request that is not of that form is answered with
code 3 (parameter missing); an unknown command with 1; a wrong client key with 2.

The script's object:
  {"port": 0, "client_key": "28 letters and digits, or absent for any",
   "accounts": [{"email": "ann@x.org", "password": "pw",
                 "teams": [{"userid": "42", "companyname": "Co", "email": "ann@x.org", "roles": [3]}]}],
   "eula": "<p>HTML of the licence, or empty</p>",
   "two_factor": {"type": "TOTP" | "SMS", "data": "where an SMS went", "code": "123456"},
   "grant": {"rcId": "agent-1", "domain": "", "clientpoolhostname": "", "uploadspeed": "0",
             "downloadspeed": "0", "quota": "10737418240", "backup": "Y"},
   "capabilities": {"sync_enabled": "Y", "sync_file_locking": "Y"}}
The grant's "key" is the account key of the login exchange, so that an agent set up here logs in to the
same server; an empty "clientpoolhostname" is the server's own address. Commands:
- getMultiTeamAccounts (username, password): one "account" element per team, holding "field" elements
  named "userid", "companyname" and "email"; code 2 for an unknown user or a wrong password.
- getAccountSecurityRoles (userid, password): a "role" per role id of the team ("field" "displayname",
  "id"); code 0 with no roles for a team without any.
- getEULA (deviceType, userId, password): "eulaInHtml", the licence escaped; acceptEULA: code 0, the
  acceptance recorded.
- allocateRemoteClientId (os, password, remotename, selectedUserId, twoFAcode, username): with
  "two_factor", no code gives 106 and a wrong one 107 (with "type", and "data" for SMS); otherwise the
  grant ("rcId", "key", "domain", "clientpoolhostname", "uploadspeed", "downloadspeed", "quota",
  "backup").
- getComputerCapabilities (rcid, password): the capabilities, each a child of its name.
- verifyAccount (username, password): "username" and "email"; code 2 when they do not match.
- createOnetimeToken (rcId): "onetimetoken"; generateLoginTicketFromSecret (rcId, passhash): "ticket" when
  the pass hash is the SHA-1 of the account key and the token, else code 82.
- outOfDiskSpace (rcId): code 0.
Each request is recorded as {"web_api": command, "parameters": {...}} in the server's record, the
password, pass hash and two-factor code replaced by "***".
"""

import hashlib
import http.server
import re
import threading
import urllib.parse

PLAIN = re.compile(r"(?:[0-9A-Za-z]|%[0-9A-F]{2})*")
SECRETS = ("password", "passhash", "twoFAcode", "clientId")


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def reply(code, payload=""):
    return ("<response><responseCode>%d</responseCode><commandResponse>%s</commandResponse></response>"
            % (code, payload)).encode("utf-8")


def children(values):
    return "".join("<%s>%s</%s>" % (name, escape(str(value)), name) for name, value in values.items())


def parse_query(path):
    """(command, client key, parameters) of a well-formed request; None otherwise."""
    route, _, query = path.partition("?")
    if route != "/TarvoWebApi" or not query:
        return None
    pairs = [piece.split("=", 1) for piece in query.split("&")]
    if any(len(pair) != 2 or not PLAIN.fullmatch(pair[0]) or not PLAIN.fullmatch(pair[1]) for pair in pairs):
        return None
    names = [urllib.parse.unquote(pair[0]) for pair in pairs]
    if names[:2] != ["command", "clientId"] or names[2:] != sorted(names[2:]):
        return None
    values = [urllib.parse.unquote(pair[1]) for pair in pairs]
    return values[0], values[1], dict(zip(names[2:], values[2:]))


class WebApi:
    """The account side of the web API (see the module's text)."""

    def __init__(self, config, account_key, own_host, record):
        self.config = config
        self.account_key = account_key
        self.own_host = own_host
        self.record = record
        self.tokens = {}
        self.lock = threading.Lock()

    def account(self, email, password):
        for account in self.config.get("accounts", []):
            if account.get("email") == email and account.get("password") == password:
                return account
        return None

    def team(self, userid, password):
        for account in self.config.get("accounts", []):
            if account.get("password") != password:
                continue
            for team in account.get("teams", []):
                if team.get("userid") == userid:
                    return team
        return None

    def answer(self, path):
        parsed = parse_query(path)
        if parsed is None:
            return reply(3)
        command, client_key, p = parsed
        self.record({"web_api": command,
                     "parameters": dict((name, "***" if name in SECRETS else value) for name, value in p.items())})
        expected = self.config.get("client_key")
        if not client_key or (expected and client_key != expected):
            return reply(2)
        handler = getattr(self, "do_" + command, None)
        if handler is None:
            return reply(1)
        return handler(p)

    def do_getMultiTeamAccounts(self, p):
        account = self.account(p.get("username"), p.get("password"))
        if account is None:
            return reply(2)
        fields = ""
        for team in account.get("teams", []):
            fields += "<account>%s</account>" % "".join(
                '<field name="%s">%s</field>' % (name, escape(team.get(name, "")))
                for name in ("userid", "companyname", "email"))
        return reply(0, fields)

    def do_getAccountSecurityRoles(self, p):
        team = self.team(p.get("userid"), p.get("password"))
        if team is None:
            return reply(2)
        roles = "".join('<role><field name="displayname">Role %d</field><field name="id">%d</field></role>'
                        % (role, role) for role in team.get("roles", []))
        return reply(0, roles)

    def do_getEULA(self, p):
        if self.team(p.get("userId"), p.get("password")) is None:
            return reply(2)
        return reply(0, "<eulaInHtml>%s</eulaInHtml>" % escape(self.config.get("eula", "")))

    def do_acceptEULA(self, p):
        if self.team(p.get("userId"), p.get("password")) is None:
            return reply(2)
        return reply(0)

    def do_allocateRemoteClientId(self, p):
        account = self.account(p.get("username"), p.get("password"))
        if account is None:
            return reply(2)
        teams = account.get("teams", [])
        selected = p.get("selectedUserId")
        if selected is not None and not any(team.get("userid") == selected for team in teams):
            return reply(2)
        factor = self.config.get("two_factor")
        if factor:
            challenge = "<type>%s</type>" % escape(factor.get("type", "TOTP"))
            if factor.get("type") == "SMS":
                challenge += "<data>%s</data>" % escape(factor.get("data", ""))
            if "twoFAcode" not in p:
                return reply(106, challenge)
            if p["twoFAcode"] != factor.get("code"):
                return reply(107, challenge)
        grant = {"rcId": "agent-1", "domain": "", "clientpoolhostname": "", "uploadspeed": "0",
                 "downloadspeed": "0", "quota": "10737418240", "backup": "Y"}
        grant.update(self.config.get("grant", {}))
        grant["key"] = self.account_key
        if not grant["clientpoolhostname"]:
            grant["clientpoolhostname"] = self.own_host
        return reply(0, children(grant))

    def do_getComputerCapabilities(self, p):
        if p.get("rcid") != self.config.get("grant", {}).get("rcId", "agent-1"):
            return reply(2)
        return reply(0, children(self.config.get("capabilities", {})))

    def do_verifyAccount(self, p):
        if self.account(p.get("username"), p.get("password")) is None:
            return reply(2)
        return reply(0, children({"username": p.get("username"), "email": p.get("username")}))

    def do_createOnetimeToken(self, p):
        with self.lock:
            token = "token-%d" % (len(self.tokens) + 1)
            self.tokens[token] = p.get("rcId", "")
        return reply(0, "<onetimetoken>%s</onetimetoken>" % token)

    def do_generateLoginTicketFromSecret(self, p):
        with self.lock:
            tokens = list(self.tokens)
        for token in tokens:
            if hashlib.sha1((self.account_key + token).encode("utf-8")).hexdigest() == p.get("passhash"):
                return reply(0, "<ticket>ticket-for-%s</ticket>" % escape(p.get("rcId", "")))
        return reply(82)

    def do_outOfDiskSpace(self, p):
        return reply(0)


def serve(web_api, host, port):
    """Serves the web API on the address in a thread of its own; the port it listens on."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            body = web_api.answer(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]
