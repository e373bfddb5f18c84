#!/usr/bin/env python3
"""scripts/simulate.sh over a stand-in for qzsimulate: it shows its progress
as the runs end (runs done of runs asked), each failing run at once with its
first violations and the command that runs it again, and at the end the
failing runs' reports and the seeds and exchanges that ran.

    scripts/simulate_test.py     (CTest: simulate_test)
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Seed 2 on KuCoin breaks an invariant; every other run passes.
FAKE_TOOL = r"""#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --venue) venue="$2"; shift 2 ;;
    *) shift ;;
  esac
done
if [ "$seed" = 2 ] && [ "$venue" = kucoin ]; then
  echo "seed 2 at 2023-11-18 10:00:30 UTC: journaled: an order the journal lacks"
  echo "seed 2 on kucoin: 5 hours, 5 runs looked at, 1 starts, 2 orders, 0 chat commands, faults reads=1, 0.1 s"
  echo "run it again: build/simulation/qzsimulate --seed 2 --venue kucoin --hours 5 --faults every"
  exit 1
fi
echo "ok: seed $seed on $venue: 5 hours, 5 runs looked at, 1 starts, 2 orders, 0 chat commands, faults reads=2; allowed client id carried twice: 1, 0.1 s"
"""


class Simulate(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        tool = os.path.join(self.work, "build", "simulation", "qzsimulate")
        os.makedirs(os.path.dirname(tool))
        with open(tool, "w", encoding="utf-8") as f:
            f.write(FAKE_TOOL)
        os.chmod(tool, os.stat(tool).st_mode | stat.S_IXUSR)

    def run_script(self, *words):
        return subprocess.run(["bash", os.path.join(ROOT, "scripts", "simulate.sh"), "--build",
                               os.path.join(self.work, "build"), "--hours", "5", "--jobs", "2", *words],
                              cwd=self.work, capture_output=True, text=True, timeout=120, check=False)

    def test_progress_the_failing_run_as_it_comes_and_what_ran(self):
        r = self.run_script("--seeds", "1-3")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        out = r.stdout
        self.assertIn("simulate.sh: 6 runs, seeds 1-3 on binance and kucoin, 5 hours each, faults every, "
                      "2 at a time\n", out)
        # One line per run that ends (six runs: a twentieth is one), the failing
        # one with its violation and its command, before the end's reports.
        progress = [line for line in out.splitlines() if line.startswith("[")]
        self.assertEqual(len(progress), 6, out)
        self.assertEqual([line.split("]")[0] for line in progress], [f"[{n}/6" for n in range(1, 7)])
        self.assertIn("seed 2 on kucoin failed:\n"
                      "  seed 2 at 2023-11-18 10:00:30 UTC: journaled: an order the journal lacks\n"
                      "  run it again: build/simulation/qzsimulate --seed 2 --venue kucoin --hours 5 "
                      "--faults every\n", out)
        self.assertLess(out.index("seed 2 on kucoin failed:"), out.index("---- kucoin-2\n"))
        self.assertIn("seeds 1-3 on binance and kucoin: 6 runs (1 failed), 0.2 simulated weeks, ", out)

    def test_one_exchange_that_passes(self):
        r = self.run_script("--seeds", "4-4", "--venue", "binance")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("[1/1] runs done, 0 failed\n", r.stdout)
        self.assertIn("seeds 4-4 on binance: 1 runs (0 failed)", r.stdout)
        self.assertIn("faults played: reads=2\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
