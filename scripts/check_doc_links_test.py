#!/usr/bin/env python3
"""The documentation's link check on a small planted tree: sound links pass,
and a missing file, a missing heading (in another page or the same one) are
each named with page and line; links in code and to the web are left alone.

    scripts/check_doc_links_test.py     (CTest: check_doc_links_test)
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-doc-links.py")

SOUND = {
    "README.md": "# Top\n\nSee [the bot](docs/bot.md#chat-commands), [setup](#top),\n"
    "[a folder](docs) and [the web](https://example.com/x.md).\n\n"
    "    [in a code block](nowhere.md)\n\nAnd `[in a code span](nowhere.md)`.\n",
    "docs/bot.md": "# The bot\n\n## Chat commands\n\n## What it doesn't do (yet)\n\n"
    "Back to the [README](../README.md#top); [this](#what-it-doesnt-do-yet).\n",
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class DocLinks(unittest.TestCase):
    def test_sound_links_pass(self):
        self.assertEqual(run(SOUND), (0, ""))

    def test_each_broken_link_is_named_with_page_and_line(self):
        cases = [
            ("README.md", "[gone](docs/going.md)", "README.md:9: 'docs/going.md' is not there"),
            ("README.md", "[gone](docs/bot.md#chat)", "README.md:9: 'docs/bot.md' has no heading '#chat'"),
            ("docs/bot.md", "[gone](#the-bots)", "docs/bot.md:8: 'docs/bot.md' has no heading '#the-bots'"),
        ]
        for page, link, message in cases:
            with self.subTest(link=link):
                files = dict(SOUND)
                files[page] = files[page] + link + "\n"
                code, out = run(files)
                self.assertEqual(code, 1)
                self.assertEqual(out, message + "\n")


if __name__ == "__main__":
    unittest.main()
