#!/usr/bin/env python3
"""Every script of scripts/ answers -h and --help with its usage (status 0,
on standard output) before it installs, builds or writes anything, and a
script that takes no words, or only flags, refuses any other (status 2).
The scripts run from a copy of scripts/ alone, so a script that went on to
build would fail there rather than build this tree.

    scripts/script_help_test.py     (CTest: script_help_test)
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = sorted(os.path.basename(p) for p in glob.glob(os.path.join(ROOT, "scripts", "*.sh")))
# The scripts that take no words, or only flags: any other word is refused.
TAKES_ONLY = {"setup.sh": [], "test.sh": ["--programs"], "tsan-thread-test.sh": []}


class ScriptHelp(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.work, "scripts"))
        self.before = sorted(os.listdir(self.work))

    def run_script(self, name, *words):
        return subprocess.run(["bash", os.path.join(self.work, "scripts", name), *words], cwd=self.work,
                              capture_output=True, text=True, timeout=60, check=False)

    def test_every_script_answers_help(self):
        self.assertIn("test.sh", SCRIPTS)
        for name in SCRIPTS:
            for word in ("-h", "--help"):
                with self.subTest(script=name, word=word):
                    r = self.run_script(name, word)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(r.stdout.strip(), "no usage printed")
                    self.assertEqual(sorted(os.listdir(self.work)), self.before, "it wrote beside scripts/")

    def test_a_word_is_refused_by_a_script_that_takes_none_or_only_flags(self):
        for name, flags in TAKES_ONLY.items():
            for words in [["--jobs"]] + [[flag, "--jobs"] for flag in flags]:
                with self.subTest(script=name, words=words):
                    r = self.run_script(name, *words)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertIn(f"{name}: unknown word '--jobs' (-h tells what it does; it takes "
                                  f"{' '.join(flags) or 'no words'})", r.stderr)
                    self.assertEqual(sorted(os.listdir(self.work)), self.before, "it wrote beside scripts/")


if __name__ == "__main__":
    unittest.main()
