#!/usr/bin/env python3
"""The installed copy: `cmake --install BUILD --prefix P` puts qzbot,
qzbacktest, qzbot_demo, their libraries, notify-stopped.sh and
restore-store.sh under P, and the programs run from there without the build
tree (their libraries are found in P/lib, whatever LD_LIBRARY_PATH says);
the service units verify with P as /opt/corvane/current (skipped where
systemd-analyze is missing).

An install is whole or leaves nothing: a build that lacks a program is
refused before anything is copied, a copy that fails half way is removed,
and the going-live guide's install lines (sections 1 and 8, run as written
with their paths moved into a temporary folder) switch
/opt/corvane/current, and stop the bot, only after a good install. A build
folder configured but not built (made once, in a few seconds) plays the
build that lacks everything.

    scripts/install_test.py BUILD     (CTest: install_test)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import systemd_units_test as units

BUILD = None
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUIDE = os.path.join(ROOT, "docs", "going-live.md")


def install(build, prefix):
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    # CMake wraps its messages' lines.
    return done.returncode, " ".join((done.stdout + done.stderr).split())


def listing(folder):
    """Every path under `folder`, relative, with where its links point."""
    found = []
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            found.append((os.path.relpath(path, folder), os.readlink(path) if os.path.islink(path) else ""))
    return sorted(found)


def install_places(build):
    """What an install from `build` takes: {place under the prefix: the file
    it is copied from}, as qz_install_files.cmake of the build lists it."""
    with open(os.path.join(build, "qz_install_files.cmake"), encoding="utf-8") as f:
        text = f.read()
    lists = [re.findall(r"\[==\[(.*?)\]==\]", part) for part in text.split("set(qz_install_")[1:]]
    return dict(zip(*lists))


class Install(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.prefix = os.path.join(self.folder.name, "corvane-1")
        status, said = install(BUILD, self.prefix)
        self.assertEqual(status, 0, said)
        self.assertIn(f"Installed: '{self.prefix}' holds the whole install", said)
        self.assertEqual([name for name in os.listdir(self.folder.name)], ["corvane-1"], "its copy stayed beside it")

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
        # The scripts run from the prefix alone (they source nothing beside them).
        for script, says in (("notify-stopped.sh", "stays down"), ("restore-store.sh", "backup")):
            done = subprocess.run([os.path.join(self.prefix, "bin", script), "-h"], capture_output=True, text=True,
                                  env=env, timeout=60, cwd=self.folder.name)
            self.assertEqual(done.returncode, 0, script + ": " + done.stdout + done.stderr)
            self.assertIn(says, done.stdout, script)

    def test_an_install_never_writes_into_a_folder_that_exists(self):
        marker = os.path.join(self.prefix, "bin", "qzbot")
        before = os.stat(marker).st_mtime_ns
        status, said = install(BUILD, self.prefix)
        self.assertNotEqual(status, 0, said)
        self.assertIn("corvane-1' exists: an install never writes into an installed version", said)
        self.assertNotIn("It lacks", said)
        self.assertEqual(os.stat(marker).st_mtime_ns, before)
        self.assertEqual([name for name in os.listdir(self.folder.name)], ["corvane-1"])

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


UNBUILT = None
UNBUILT_FOLDER = None


def setUpModule():
    global UNBUILT, UNBUILT_FOLDER
    UNBUILT_FOLDER = tempfile.TemporaryDirectory()
    UNBUILT = os.path.join(UNBUILT_FOLDER.name, "build")
    done = subprocess.run(["cmake", "-S", ROOT, "-B", UNBUILT, "-G", generator(BUILD), "-DQZ_TESTS=OFF",
                           "-DQZ_BENCHMARKS=OFF"], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("the build folder left unbuilt: " + done.stdout + done.stderr)


def tearDownModule():
    UNBUILT_FOLDER.cleanup()


class FailedInstall(unittest.TestCase):
    """An install that fails leaves no folder of the version and no copy
    beside it, and says so."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.opt = folder.name
        self.prefix = os.path.join(self.opt, "corvane-1")

    def test_a_build_that_lacks_a_program_is_refused_before_anything_is_copied(self):
        status, said = install(UNBUILT, self.prefix)
        self.assertNotEqual(status, 0, said)
        self.assertIn(f"nothing installed into '{self.prefix}': the build '{UNBUILT}' lacks lib/libqzhelper.so,",
                      said)
        self.assertIn(f"bin/qzbot, lib/libqzstrat_rebal.so, bin/qzbot_demo, lib/libqzstrat_new.so. Build what the "
                      f"install takes first: cmake --build '{UNBUILT}' --target qz_programs", said)
        self.assertNotIn("Installing", said)
        self.assertEqual(listing(self.opt), [])

    def test_a_copy_that_fails_half_way_is_removed(self):
        # Every file is there, but only the first library is one: it is
        # copied, the second's copy fails (its runtime path cannot be set).
        for place, source in install_places(UNBUILT).items():
            if source.startswith(UNBUILT + os.sep):
                os.makedirs(os.path.dirname(source), exist_ok=True)
                if place == "lib/libqzhelper.so":
                    shutil.copy2(install_places(BUILD)[place], source)
                else:
                    with open(source, "w", encoding="utf-8") as f:
                        f.write("no program\n")
                self.addCleanup(os.remove, source)
        status, said = install(UNBUILT, self.prefix)
        self.assertNotEqual(status, 0, said)
        copy = re.search(r"Installing: (\S*/corvane-1\.installing-[a-z0-9]{6})/lib/libqzhelper\.so ", said)
        self.assertTrue(copy, said)
        self.assertIn(f"Installing: {copy.group(1)}/lib/libqzpairs.so", said)
        self.assertIn(f"nothing installed into '{self.prefix}': its copy failed (1, above); the copy "
                      f"'{copy.group(1)}' is removed and '{self.prefix}' was not made.", said)
        self.assertEqual(listing(self.opt), [])

    def test_a_folder_an_install_left_unfinished_is_named_with_what_it_lacks(self):
        os.makedirs(os.path.join(self.prefix, "lib"))
        shutil.copy2(install_places(BUILD)["lib/libqzhelper.so"], os.path.join(self.prefix, "lib"))
        before = listing(self.opt)
        status, said = install(BUILD, self.prefix)
        self.assertNotEqual(status, 0, said)
        self.assertIn(f"'{self.prefix}' exists: an install never writes into an installed version", said)
        self.assertIn(f"It lacks lib/libqzpairs.so, lib/libqzcandlefile.so,", said)
        self.assertIn(f"bin/notify-stopped.sh, bin/restore-store.sh, which this build installs: if an install that "
                      f"did not finish left it, and no service runs from it, remove it (rm -r '{self.prefix}') and "
                      f"install again.", said)
        self.assertEqual(listing(self.opt), before)


class GuideInstall(unittest.TestCase):
    """The going-live guide's install lines as written, with /home/trader and
    /opt/corvane moved into a temporary folder and stand-ins for what is
    around them: runuser runs the command as it is, git names the version
    5b7e9d2, systemctl and sqlite3 only note their words, and cmake notes a
    build (the build is there, or plays one that failed to be made) and
    installs for real."""

    VERSION = "5b7e9d2"

    def make_home(self):
        """The bot's home with its clone, the bot's folder and /opt/corvane."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.work = folder.name
        self.home = os.path.join(self.work, "home", "trader")
        self.opt = os.path.join(self.work, "opt", "corvane")
        self.clone = os.path.join(self.home, "corvane")
        self.calls = os.path.join(self.work, "calls")
        stubs = os.path.join(self.work, "stubs")
        for path in (os.path.join(self.clone, "scripts"), os.path.join(self.home, "bot"),
                     os.path.join(self.home, "backup"), self.opt, stubs):
            os.makedirs(path)
        note = f'echo "$(basename "$0") $*" >> {self.calls}\n'
        for name, text in {
                "runuser": 'while [ "$1" != "--" ]; do shift; done\nshift\nexec "$@"\n',
                "git": f'case " $* " in *" rev-parse "*) echo {self.VERSION} ;; *) echo "Already up to date." ;; '
                       'esac\n',
                "systemctl": note,
                "journalctl": note,
                "sqlite3": note,
                "cmake": note + f'[ "$1" = --build ] && exit 0\nexec {shutil.which("cmake")} "$@"\n',
        }.items():
            write_script(os.path.join(stubs, name), text)
        write_script(os.path.join(self.clone, "scripts", "test.sh"), note)
        with open(os.path.join(self.home, "bot", "equity.csv"), "w", encoding="utf-8") as f:
            f.write("time,equity\n")
        open(self.calls, "w").close()
        self.env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])

    def run_guide(self, section, build):
        """The block of the guide's section that installs, run by bash in
        the bot's home with the clone's build/ being `build`."""
        os.symlink(build, os.path.join(self.clone, "build"))
        block = guide_block(section, "cmake --install").replace("/home/trader", self.home)
        block = block.replace("/opt/corvane", self.opt)
        done = subprocess.run(["bash", "-c", block], cwd=self.home, env=self.env, capture_output=True, text=True,
                              timeout=300)
        with open(self.calls, encoding="utf-8") as f:
            calls = f.read().splitlines()
        return done.returncode, " ".join((done.stdout + done.stderr).split()), calls

    def old_version(self):
        """A version that runs, as section 8 finds it."""
        os.makedirs(os.path.join(self.opt, "3f2a1c0", "bin"))
        os.symlink(os.path.join(self.opt, "3f2a1c0"), os.path.join(self.opt, "current"))

    def test_section_1_builds_installs_and_switches(self):
        self.make_home()
        status, said, calls = self.run_guide(1, BUILD)
        self.assertEqual(status, 0, said)
        version = os.path.join(self.opt, self.VERSION)
        self.assertEqual(os.readlink(os.path.join(self.opt, "current")), version)
        self.assertEqual(sorted(os.listdir(self.opt)), ["5b7e9d2", "current"])
        for place in install_places(BUILD):
            self.assertTrue(os.path.isfile(os.path.join(version, place)), place)
        self.assertEqual(calls, [f"cmake --build {self.clone}/build --target qz_programs",
                                 f"cmake --install {self.clone}/build --prefix {version}"])

    def test_section_8_installs_stops_backs_up_and_switches(self):
        self.make_home()
        self.old_version()
        status, said, calls = self.run_guide(8, BUILD)
        self.assertEqual(status, 0, said)
        self.assertEqual(os.readlink(os.path.join(self.opt, "current")), os.path.join(self.opt, self.VERSION))
        self.assertEqual([call.split()[0] for call in calls],
                         ["test.sh", "cmake", "systemctl", "sqlite3", "systemctl", "journalctl"])
        self.assertEqual([calls[2], calls[4]], ["systemctl stop qzbot", "systemctl start qzbot"])

    def test_a_failed_install_switches_nothing(self):
        for section in (1, 8):
            with self.subTest(section=section):
                self.make_home()
                self.old_version()
                before = listing(self.opt)
                status, said, calls = self.run_guide(section, UNBUILT)
                self.assertNotEqual(status, 0, said)
                self.assertIn(f"nothing installed into '{self.opt}/{self.VERSION}': the build", said)
                self.assertEqual(listing(self.opt), before)
                # The bot was never stopped, nothing was backed up.
                self.assertEqual([call for call in calls if not call.startswith(("cmake", "test.sh"))], [])
                self.assertEqual(os.listdir(os.path.join(self.home, "backup")), [])


def guide_block(section, marker):
    """The indented block of the guide's section "## N." that holds `marker`."""
    blocks, block, inside = [], None, False
    with open(GUIDE, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line.startswith(f"## {section}.")
            if inside and line.startswith("    "):
                if block is None:
                    block = []
                    blocks.append(block)
                block.append(line[4:])
            else:
                block = None
    found = ["".join(b) for b in blocks if marker in "".join(b)]
    assert len(found) == 1, f"section {section} of the guide holds {len(found)} blocks with '{marker}'"
    return found[0]


def write_script(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/usr/bin/env bash\n" + text)
    os.chmod(path, 0o755)


def generator(build):
    """The CMake generator `build` was made with."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^CMAKE_GENERATOR:INTERNAL=(.*)$", f.read(), re.M).group(1)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
