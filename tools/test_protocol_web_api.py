#!/usr/bin/env python3
"""The test server's web API: requests that are not in the agent's form are refused, the accounts and the
two-factor flow answer with their codes, the identity carries the login's account key and the server's
own address, and the login ticket needs the pass hash of key and token."""

import hashlib
import os
import sys
import unittest
import urllib.request
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from protocol_web_api import WebApi, serve  # noqa: E402

CONFIG = {
    "client_key": "ABCDEFGHIJKLMNOPQRSTUVWXYZ12",
    "accounts": [{"email": "ann@x.org", "password": "pw 1",
                  "teams": [{"userid": "42", "companyname": "Co", "email": "ann@x.org", "roles": [14, 3]},
                            {"userid": "43", "companyname": "Other", "email": "ann@other.org"}]}],
    "eula": "<p>Terms & more</p>",
    "two_factor": {"type": "SMS", "data": "+1 555", "code": "246810"},
    "grant": {"rcId": "agent-9"},
}
KEY = "&clientId=ABCDEFGHIJKLMNOPQRSTUVWXYZ12"


def parse(body):
    root = ElementTree.fromstring(body)
    return int(root.findtext("responseCode")), root.find("commandResponse")


class WebApiAnswers(unittest.TestCase):
    def setUp(self):
        self.records = []
        self.api = WebApi(CONFIG, "account-key", "127.0.0.9", self.records.append)

    def ask(self, query):
        return parse(self.api.answer("/TarvoWebApi?command=" + query))

    def test_requests_out_of_the_agents_form_are_refused(self):
        for query in ("getEULA" + KEY + "&userId=42&password=pw%201&deviceType=2",  # not in name order
                      "getEULA" + KEY + "&deviceType=2&password=pw 1&userId=42",    # a raw blank
                      "getEULA&deviceType=2" + KEY):                                # clientId not second
            with self.subTest(query=query):
                self.assertEqual(self.ask(query)[0], 3)
        self.assertEqual(self.ask("getEULA&clientId=WRONG&deviceType=2&password=pw%201&userId=42")[0], 2)
        self.assertEqual(self.ask("makeCoffee" + KEY)[0], 1)

    def test_teams_roles_and_the_licence(self):
        code, response = self.ask("getMultiTeamAccounts" + KEY + "&password=pw%201&username=ann%40x%2Eorg")
        self.assertEqual(code, 0)
        teams = [dict((f.get("name"), f.text) for f in account) for account in response]
        self.assertEqual(teams[1], {"userid": "43", "companyname": "Other", "email": "ann@other.org"})
        self.assertEqual(self.ask("getMultiTeamAccounts" + KEY + "&password=bad&username=ann%40x%2Eorg")[0], 2)
        code, response = self.ask("getAccountSecurityRoles" + KEY + "&password=pw%201&userid=42")
        self.assertEqual([role.find("field[@name='id']").text for role in response], ["14", "3"])
        code, response = self.ask("getEULA" + KEY + "&deviceType=2&password=pw%201&userId=43")
        self.assertEqual(response.findtext("eulaInHtml"), "<p>Terms & more</p>")
        self.assertEqual(self.records[-1], {"web_api": "getEULA",
                                            "parameters": {"deviceType": "2", "password": "***", "userId": "43"}})

    def test_the_identity_waits_for_the_code_and_carries_the_login_key(self):
        base = "allocateRemoteClientId" + KEY + "&os=win64&password=pw%201&remotename=desk&selectedUserId=43"
        code, response = self.ask(base + "&username=ann%40x%2Eorg")
        self.assertEqual((code, response.findtext("type"), response.findtext("data")), (106, "SMS", "+1 555"))
        self.assertEqual(self.ask(base + "&twoFAcode=111111&username=ann%40x%2Eorg")[0], 107)
        code, response = self.ask(base + "&twoFAcode=246810&username=ann%40x%2Eorg")
        self.assertEqual(code, 0)
        self.assertEqual((response.findtext("rcId"), response.findtext("key"), response.findtext("clientpoolhostname")),
                         ("agent-9", "account-key", "127.0.0.9"))
        self.assertEqual(self.ask("getComputerCapabilities" + KEY + "&password=pw%201&rcid=agent%2D9")[0], 0)

    def test_the_ticket_needs_the_hash_of_key_and_token(self):
        code, response = self.ask("createOnetimeToken" + KEY + "&rcId=agent%2D9")
        token = response.findtext("onetimetoken")
        good = hashlib.sha1(("account-key" + token).encode()).hexdigest()
        self.assertEqual(self.ask("generateLoginTicketFromSecret" + KEY + "&passhash=" + "0" * 40 + "&rcId=agent%2D9")[0], 82)
        code, response = self.ask("generateLoginTicketFromSecret" + KEY + "&passhash=" + good + "&rcId=agent%2D9")
        self.assertEqual(code, 0)
        self.assertTrue(response.findtext("ticket"))

    def test_served_over_http(self):
        port = serve(self.api, "127.0.0.1", 0)
        with urllib.request.urlopen("http://127.0.0.1:%d/TarvoWebApi?command=outOfDiskSpace%s&rcId=agent%%2D9"
                                    % (port, KEY), timeout=10) as answer:
            self.assertEqual(parse(answer.read())[0], 0)


if __name__ == "__main__":
    unittest.main()
