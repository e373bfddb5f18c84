#!/usr/bin/env python3
"""The service units of docs/systemd/ and the script that tells the chat a
unit stays down:

- systemd-analyze verify finds nothing to say about either unit (with the
  paths and the user put to this clone and this user; skipped where
  systemd-analyze is missing);
- scripts/notify-stopped.sh sends one message to the chat through the Bot API
  (a server on 127.0.0.1 plays it), naming the unit, and refuses to run
  without its token or chat.

    scripts/systemd_units_test.py     (CTest: systemd_units_test)
"""

import getpass
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNITS = os.path.join(ROOT, "docs", "systemd")
NOTIFY = os.path.join(ROOT, "scripts", "notify-stopped.sh")


def units_for(text, folder, env_file):
    """A unit's text with the bot's folder, its notify file and its user put
    to `folder`, `env_file` and this user."""
    text = text.replace("/home/trader/bot/notify.env", env_file).replace("/home/trader/bot", folder)
    return text.replace("User=trader", "User=" + getpass.getuser())


def verify_units(test, texts, folder):
    """systemd-analyze verify has nothing to say about the units `texts`
    (instance name -> text), written to `folder`."""
    for instance, text in texts.items():
        with open(os.path.join(folder, instance), "w", encoding="utf-8") as f:
            f.write(text)
    for instance in texts:
        done = subprocess.run(["systemd-analyze", "verify", instance], cwd=folder, capture_output=True,
                              text=True, env=dict(os.environ, SYSTEMD_UNIT_PATH=folder + ":"))
        test.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""), instance)


UNIT_INSTANCES = (("qzbot.service", "qzbot.service"),
                  ("qzbot-stopped@.service", "qzbot-stopped@qzbot.service.service"))


class Units(unittest.TestCase):
    @unittest.skipIf(shutil.which("systemd-analyze") is None, "systemd-analyze is not installed")
    def test_the_units_verify_cleanly(self):
        with tempfile.TemporaryDirectory() as folder:
            env_file = os.path.join(folder, "notify.env")
            open(env_file, "w").close()
            texts = {}
            for name, instance in UNIT_INSTANCES:
                with open(os.path.join(UNITS, name), encoding="utf-8") as f:
                    text = units_for(f.read(), folder, env_file)
                # The bot's program need not be built or installed for the check
                # (install_test.py verifies the units on an installed copy).
                text = text.replace("/opt/corvane/current/bin/qzbot", "/bin/true")
                texts[instance] = text.replace("/opt/corvane/current/bin/notify-stopped.sh", NOTIFY)
            verify_units(self, texts, folder)


class Restarts(unittest.TestCase):
    def test_a_fault_is_started_again_and_a_requested_stop_is_not(self):
        """The bot ends with 1 on a fault, 0 after /shutdown or a stop signal
        (systemctl stop), 99 after /restart: the unit starts it again on 1 and
        99 only."""
        with open(os.path.join(UNITS, "qzbot.service"), encoding="utf-8") as f:
            keys = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line and
                        not line.startswith("#"))
        self.assertEqual(keys["Restart"], "on-failure")
        for key in ("SuccessExitStatus", "RestartPreventExitStatus"):
            self.assertNotIn("1", keys[key].split(), key)
        self.assertIn("99", keys["RestartForceExitStatus"].split())
        self.assertNotIn("0", keys["RestartForceExitStatus"].split())


class Handler(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        Handler.requests.append((self.path, urllib.parse.parse_qs(body)))
        answer = b'{"ok":true,"result":{}}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


@unittest.skipIf(shutil.which("curl") is None, "curl is not installed")
class Notify(unittest.TestCase):
    def setUp(self):
        Handler.requests = []
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.env = dict(os.environ, QZ_NOTIFY_TOKEN="123456:tok-en", QZ_NOTIFY_CHAT="4711",
                        QZ_NOTIFY_APIURL="http://127.0.0.1:%d" % self.server.server_address[1])

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()

    def test_one_message_names_the_unit(self):
        done = subprocess.run([NOTIFY, "qzbot.service"], env=self.env, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(Handler.requests), 1)
        path, form = Handler.requests[0]
        self.assertEqual(path, "/bot123456:tok-en/sendMessage")
        self.assertEqual(form["chat_id"], ["4711"])
        self.assertIn("qzbot.service on ", form["text"][0])
        self.assertIn("stays down", form["text"][0])
        self.assertNotIn("tok-en", done.stdout + done.stderr)

    def test_without_token_or_chat_nothing_is_sent(self):
        for missing in ("QZ_NOTIFY_TOKEN", "QZ_NOTIFY_CHAT"):
            env = dict(self.env)
            del env[missing]
            done = subprocess.run([NOTIFY, "qzbot.service"], env=env, capture_output=True, text=True)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn(missing + " is not set", done.stderr)
        self.assertEqual(Handler.requests, [])


if __name__ == "__main__":
    unittest.main()
