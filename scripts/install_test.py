#!/usr/bin/env python3
"""The installed copy: `cmake --install BUILD --prefix P` puts qzbot,
qzbacktest, qzbot_demo, their libraries and notify-stopped.sh under P, and the programs
run from there without the build tree (their libraries are found in P/lib,
whatever LD_LIBRARY_PATH says); the service units verify with P as
/opt/corvane/current (skipped where systemd-analyze is missing).

    scripts/install_test.py BUILD     (CTest: install_test)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import systemd_units_test as units

BUILD = None


class Install(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.prefix = os.path.join(self.folder.name, "corvane-1")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def tearDown(self):
        self.folder.cleanup()

    def test_the_programs_run_from_the_prefix_alone(self):
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        for program in ("qzbot", "qzbacktest", "qzbot_demo"):
            path = os.path.join(self.prefix, "bin", program)
            done = subprocess.run([path, "-h"], capture_output=True, text=True, env=env, timeout=60,
                                  cwd=self.folder.name)
            self.assertEqual(done.returncode, 0, program + ": " + done.stdout + done.stderr)
            self.assertIn("usage", done.stdout.lower(), program)
            # Every library of the project comes from the prefix, none from the build tree.
            ldd = subprocess.run(["ldd", path], capture_output=True, text=True, env=env).stdout
            ours = [line.split() for line in ldd.splitlines() if "libqz" in line]
            self.assertTrue(ours, ldd)
            for words in ours:
                self.assertEqual(os.path.dirname(os.path.normpath(words[2])), os.path.join(self.prefix, "lib"),
                                 " ".join(words))
        # The script runs from the prefix alone (it sources nothing beside it).
        notify = os.path.join(self.prefix, "bin", "notify-stopped.sh")
        done = subprocess.run([notify, "-h"], capture_output=True, text=True, env=env, timeout=60,
                              cwd=self.folder.name)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("stays down", done.stdout)

    def test_an_install_never_writes_into_a_folder_that_exists(self):
        marker = os.path.join(self.prefix, "bin", "qzbot")
        before = os.stat(marker).st_mtime_ns
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], capture_output=True,
                              text=True)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        said = " ".join((done.stdout + done.stderr).split())  # CMake wraps its message's lines
        self.assertIn("corvane-1' exists: an install never writes into an installed version", said)
        self.assertEqual(os.stat(marker).st_mtime_ns, before)

    @unittest.skipIf(shutil.which("systemd-analyze") is None, "systemd-analyze is not installed")
    def test_the_units_verify_on_the_installed_copy(self):
        folder = os.path.join(self.folder.name, "bot")
        os.mkdir(folder)
        env_file = os.path.join(folder, "notify.env")
        open(env_file, "w").close()
        texts = {}
        for name, instance in units.UNIT_INSTANCES:
            with open(os.path.join(units.UNITS, name), encoding="utf-8") as f:
                text = units.units_for(f.read(), folder, env_file)
            texts[instance] = text.replace("/opt/corvane/current", self.prefix)
        units.verify_units(self, texts, folder)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
