#!/usr/bin/env python3
"""The layering check on small planted trees: a clean tree passes, and each
planted fault is named (a library including a higher one, a strategy
including another, another part's internal/ file, test code in production,
a part missing from the table, a loop).

    scripts/check_layering_test.py     (CTest: check_layering_test)
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layering.py")

TABLE = """# map
<!-- layering table: begin -->
| part | may use |
|---|---|
| `low` | |
| `mid` | `low` |
| `strat_a` | `mid` |
| `strat_b` | `mid` |
| `prog` | `strat_a`, `strat_b` |
<!-- layering table: end -->
"""

# A clean tree: each part with a CMakeLists.txt and includes down the table.
CLEAN = {
    "low/CMakeLists.txt": "",
    "low/util.h": "#pragma once\n",
    "low/internal/detail.h": "#pragma once\n",
    "low/util.cpp": '#include "low/util.h"\n#include "low/internal/detail.h"\n',
    "low/util_test.cpp": '#include "low/internal/detail.h"\n#include "prog/main.h"\n',
    "mid/CMakeLists.txt": "",
    "mid/core.h": '#pragma once\n#include "low/util.h"\n',
    "strat_a/CMakeLists.txt": "",
    "strat_a/a.cpp": '#include "mid/core.h"\n#include "low/util.h"\n',
    "strat_b/CMakeLists.txt": "",
    "strat_b/b.cpp": '#include "mid/core.h"\n',
    "prog/CMakeLists.txt": "",
    "prog/main.h": "#pragma once\n",
    "prog/run/main.cpp": '#include "prog/main.h"\n#include "strat_a/a.h"\n#include "low/util.h"\n',
    "testsupport/CMakeLists.txt": "",
    "testsupport/fixture.h": '#include "prog/main.h"\n',
    "simulation/CMakeLists.txt": "",
    "simulation/driver.cpp": '#include "testsupport/fixture.h"\n#include "prog/main.h"\n',
}


class PlantedTrees(unittest.TestCase):
    def run_check(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {"ARCHITECTURE.md": table, **files}.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_clean_tree_passes(self):
        status, out = self.run_check(CLEAN)
        self.assertEqual((status, out.startswith("layering: ")), (0, True), out)

    def test_each_planted_fault_is_named(self):
        cases = [
            ("a library includes a higher one", {"low/bad.cpp": '#include "mid/core.h"\n'},
             'low/bad.cpp:1: low includes mid/core.h, but ARCHITECTURE.md\'s layering table does not let low '
             'use mid'),
            ("a library includes a program", {"mid/bad.cpp": '\n#include "prog/main.h"\n'},
             "mid/bad.cpp:2: mid includes prog/main.h, but"),
            ("a strategy includes another", {"strat_b/b.h": '#include "strat_a/a.cpp"\n'},
             "strat_b/b.h:1: strat_b includes strat_a/a.cpp, but"),
            ("production includes another part's internal/", {"mid/bad.cpp": '#include "low/internal/detail.h"\n'},
             "mid/bad.cpp:1: includes low/internal/detail.h, a private file of low"),
            ("a test includes another part's internal/", {"mid/core_test.cpp": '#include "low/internal/detail.h"\n'},
             "mid/core_test.cpp:1: includes low/internal/detail.h, a private file of low"),
            ("production includes test code", {"prog/bad.cpp": '#include "testsupport/fixture.h"\n'},
             "prog/bad.cpp:1: production code includes test code testsupport/fixture.h"),
            ("production includes the simulation", {"simulation/driver.h": "#pragma once\n",
                                                     "prog/bad.cpp": '#include "simulation/driver.h"\n'},
             "prog/bad.cpp:1: production code includes test code simulation/driver.h"),
            ("a part without a row", {"extra/CMakeLists.txt": "", "extra/x.cpp": '#include "low/util.h"\n'},
             "extra: production code in a part that ARCHITECTURE.md's layering table does not list"),
        ]
        for label, planted, finding in cases:
            with self.subTest(label):
                status, out = self.run_check({**CLEAN, **planted})
                self.assertEqual(status, 1, out)
                self.assertIn(finding, out)

    def test_a_loop_is_named_even_where_the_table_allows_it(self):
        table = TABLE.replace("| `low` | |", "| `low` | `mid` |")
        status, out = self.run_check({**CLEAN, "low/bad.cpp": '#include "mid/core.h"\n'}, table)
        self.assertEqual(status, 1, out)
        self.assertIn("the folders include each other in a loop: low -> mid -> low", out)

    def test_a_tree_without_the_table_is_refused(self):
        status, out = self.run_check(CLEAN, table="# map\n")
        self.assertNotEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
