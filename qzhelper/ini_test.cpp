/*
 * Feeds short INI texts to the reader and compares the parsed result, or the ConfigError message,
 * with what the dialect promises. Parsed configurations go through dump(), which flattens sections
 * and keys in map order, so a case checks order as well as content. A text that must be refused is
 * read inside a try block, where returning normally is recorded as a failure. Further tests pin
 * the bounds on reference growth and depth, the silence about values, and what reading from a real
 * file adds.
 */
#include "qzhelper/ini.h"

#include <gtest/gtest.h>

#include "qzhelper/config_error.h"
#include "qzhelper/strings.h"
#include "testsupport/tempdir.h"

namespace qz {
namespace {

// "[section]" lines, then "key=value" lines with line breaks shown as "\n".
std::string dump(const IniConfig& config) {
  std::string out;
  for (const auto& [section, keys] : config) {
    out += "[" + section + "]\n";
    // Line breaks inside a value are made visible, so a continued value cannot pass for several
    // entries: "x = 1" continued by an indented "y = 2" shows as one line for x, not as two keys.
    for (const auto& [key, value] : keys) out += key + "=" + replace_all(value, "\n", "\\n") + "\n";
  }
  return out;
}

TEST(IniReader, Dialect) {
  struct Case {
    const char* what;
    const char* text;
    const char* expected;
  };
  // In "continuation lines" the value of k collects "one", "two", an empty piece for the blank
  // line and "three", each without its indent; "next" is back at the depth of k and so starts a
  // new entry. In "DEFAULT keys first" section a sets y itself, yet y keeps its DEFAULT place
  // between x and z and only its value changes to 9.
  const Case cases[] = {
      {"keys lower case, '=' or ':'", "[common]\nBotLog = qzbot.log\nuse_secrets: 1\n",
       "[common]\nbotlog=qzbot.log\nuse_secrets=1\n"},
      {"first delimiter separates", "[a]\nurl = http://x/?a=b\nt: a=b\nk=v:w\n",
       "[a]\nurl=http://x/?a=b\nt=a=b\nk=v:w\n"},
      {"blanks around key and value dropped, empty value", "[a]\n  key  \t=   two words  \nempty =\ne2:\n",
       "[a]\nkey=two words\nempty=\ne2=\n"},
      // (Two names that differ only in case are refused: see the errors.)
      {"section names as written", "[Common]\nk = 1\n[ spaced ]\nk = 3\n",
       "[Common]\nk=1\n[ spaced ]\nk=3\n"},
      {"header ends at its last bracket", "[a]b] trailing\nk = 1\n", "[a]b]\nk=1\n"},
      {"whole-line comments only", "# top\n[a]\n; note\n   # indented note\nk = v # kept ; kept\n",
       "[a]\nk=v # kept ; kept\n"},
      {"continuation lines", "[a]\nk = one\n  two\n\n\t three\nnext = 1\n",
       "[a]\nk=one\\ntwo\\n\\nthree\nnext=1\n"},
      {"trailing blank lines of a value dropped", "[a]\nk = one\n  two\n\n\n[b]\n",
       "[a]\nk=one\\ntwo\n[b]\n"},
      {"a comment inside a value is skipped", "[a]\nk = one\n  # no\n  two\n", "[a]\nk=one\\ntwo\n"},
      {"continuation of an empty value", "[a]\nk =\n  one\n", "[a]\nk=\\none\n"},
      {"indented entries at the same depth", "[a]\n  x = 1\n  y = 2\n", "[a]\nx=1\ny=2\n"},
      {"deeper indent continues even an entry-like line", "[a]\nx = 1\n y = 2\n", "[a]\nx=1\\ny = 2\n"},
      {"a blank line does not end a value", "[a]\nx = 1\n\n  y = 2\n", "[a]\nx=1\\n\\ny = 2\n"},
      {"CR LF and CR line ends", "[a]\r\nx = 1\r\ny = 2\rz = 3", "[a]\nx=1\ny=2\nz=3\n"},
      {"DEFAULT keys first in every section", "[DEFAULT]\nx = 1\ny = 2\n[a]\nz = 3\ny = 9\n[b]\n",
       "[a]\nx=1\ny=9\nz=3\n[b]\nx=1\ny=2\n"},
      {"only DEFAULT", "[DEFAULT]\nx = 1\n", ""},
      {"empty text", "", ""},
      {"literal percent", "[a]\np = 50%%\nq = %%(x)s\n", "[a]\np=50%\nq=%(x)s\n"},
      {"references", "[a]\ndir = /var\nlog = %(dir)s/bot.log\nup = %(DIR)s%%\n",
       "[a]\ndir=/var\nlog=/var/bot.log\nup=/var%\n"},
      {"nested references", "[a]\nx = %(y)s!\ny = %(z)s%(z)s\nz = 1%%\n", "[a]\nx=1%1%!\ny=1%1%\nz=1%\n"},
      {"references resolved in each section", "[DEFAULT]\nlog = %(name)s.log\n[a]\nname = a\n[b]\nname = b\n",
       "[a]\nlog=a.log\nname=a\n[b]\nlog=b.log\nname=b\n"},
      {"reopening DEFAULT", "[DEFAULT]\nx = 1\n[a]\n[DEFAULT]\ny = 2\n", "[a]\nx=1\ny=2\n"},
  };
  // The texts here are read without a source name, since none of them should fail; c.what tells
  // which case broke, and the remaining cases still run.
  for (const auto& c : cases) EXPECT_EQ(dump(read_ini_string(c.text)), c.expected) << c.what;
}

TEST(IniReader, ErrorsNameFileLineSectionAndKey) {
  struct Case {
    const char* text;
    const char* message;
  };
  // "[]" is no header, so it counts as an entry before the first section. The circular pair x and
  // y needs no cycle detection of its own: following it runs into the depth limit, reported for x,
  // the first key of the section. For a bad DEFAULT value the message combines the line where the
  // value stands (2) with the section that takes it (a).
  const Case cases[] = {
      {"k = v\n[a]\n", "bot.ini, line 1: entry before the first section header"},
      {"\n[]\n", "bot.ini, line 2: entry before the first section header"},
      {"[a]\nk = 1\n[b]\n[a]\n", "bot.ini, line 4: section 'a' occurs twice"},
      {"[test]\nk = 1\n[Test]\nk = 2\n",
       "bot.ini, line 3: section 'Test' occurs twice, as 'test' on line 1 (names that differ only in case: "
       "only "
       "one of them would be read)"},
      {"[DEFAULT]\nk = 1\n[default]\n",
       "bot.ini, line 3: section 'default' occurs twice, as 'DEFAULT' on line 1 (names that differ only in "
       "case: only "
       "one of them would be read)"},
      {"[a]\nk = 1\nK : 2\n", "bot.ini, line 3: key 'k' occurs twice in section 'a'"},
      {"[DEFAULT]\nk = 1\n[DEFAULT]\nk = 2\n", "bot.ini, line 4: key 'k' occurs twice in section 'DEFAULT'"},
      {"[a]\njust words\n",
       "bot.ini, line 2: line in section 'a' is neither an entry 'key = value' nor a section header"},
      {"[a]\n = v\n", "bot.ini, line 2: entry without a key in section 'a'"},
      {"[a]\n\nk = 50%\n", "bot.ini, line 3: key 'k' in section 'a': '%' must be followed by '%' or '('"},
      {"[a]\nk = 50%x\n", "bot.ini, line 2: key 'k' in section 'a': '%' must be followed by '%' or '('"},
      {"[a]\nk = %(x)\nx = 1\n", "bot.ini, line 2: key 'k' in section 'a': bad reference"},
      {"[a]\nk = %()s\n", "bot.ini, line 2: key 'k' in section 'a': bad reference"},
      {"[a]\nk = %(nope)s\n",
       "bot.ini, line 2: key 'k' in section 'a': a reference names a key that does not exist"},
      {"[a]\nx = %(y)s\ny = %(x)s\n", "bot.ini, line 2: key 'x' in section 'a': references nested too deep"},
      // A bad DEFAULT value fails in the first section that takes it.
      {"[DEFAULT]\nk = 5%\n[a]\n", "bot.ini, line 2: key 'k' in section 'a': '%' must be followed"},
  };
  for (const auto& c : cases) {
    try {
      read_ini_string(c.text, "bot.ini");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ConfigError& e) {
      // Only the start of the message is compared, so a table entry may stop early, as the last
      // one does after "must be followed".
      EXPECT_TRUE(starts_with(e.what(), c.message)) << e.what();
    }
  }
}

TEST(IniReader, ReferencesExpandInBoundedTimeAndSize) {
  // Each key references the one before ten times: unbounded, k9 would be 100 GB.
  std::string growing = "[a]\nk0 = " + std::string(100, 'x') + "\n";
  // Each key references the one before fifty times, all empty: 50^9 look-ups
  // unless each key is resolved once.
  std::string fanning = "[a]\ne0 =\n";
  for (int i = 1; i < 10; ++i) {
    growing += "k" + std::to_string(i) + " =";
    fanning += "e" + std::to_string(i) + " =";
    for (int r = 0; r < 10; ++r) growing += " %(k" + std::to_string(i - 1) + ")s";
    for (int r = 0; r < 50; ++r) fanning += "%(e" + std::to_string(i - 1) + ")s";
    growing += "\n";
    fanning += "\n";
  }
  try {
    read_ini_string(growing, "bot.ini");
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "bot.ini, line 7: key 'k5' in section 'a': the value grows longer than 1048576 bytes "
                 "through its references");
  }
  // The e values stay empty, so the size bound never stops them; this read finishes in reasonable
  // time only when a resolved key is reused.
  EXPECT_EQ(read_ini_string(fanning).at("a").at("e9"), "");

  // Ten levels of references are fine, eleven are not, also when the deeper
  // levels were resolved before for another key.
  std::string chain = "[a]\nb = %(x2)s\nx0 = %(x1)s\n";
  // Writes x1 to x10, each pointing to the next, so x0 reaches x11 through eleven references and
  // x1 through ten. b comes first in the file and enters at x2, also ten deep, which leaves x2 and
  // the keys after it already resolved when x0 is reached.
  for (int i = 1; i <= 10; ++i) chain += "x" + std::to_string(i) + " = %(x" + std::to_string(i + 1) + ")s\n";
  chain += "x11 = v\n";
  try {
    read_ini_string(chain, "bot.ini");
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_TRUE(starts_with(e.what(), "bot.ini, line 3: key 'x0' in section 'a': references nested too deep"))
        << e.what();
  }
  // Takes out the x0 line, whose 12 characters include the line break. The count must follow if
  // the text of that line changes. What remains is at most ten deep and must parse.
  chain.erase(chain.find("x0 = %(x1)s\n"), 12);
  EXPECT_EQ(read_ini_string(chain).at("a").at("x1"), "v");
}

TEST(IniReader, ErrorsNeverQuoteAValue) {
  // Each text fails in a different way: a stray "%", a reference to a key that does not exist, an
  // unclosed reference, and a line that is no entry. The name inside a reference is part of the
  // value, so it must stay out of the message too, and so must a line that cannot be split into
  // key and value.
  const char* texts[] = {
      "[common]\nsecret_key = Tr0ub4dor%3\n",
      "[common]\nsecret_key = Tr0ub4dor%(Tr0ub4dor)s\n",
      "[common]\nsecret_key = Tr0ub4dor%(Tr0ub4dor\n",
      "[common]\nTr0ub4dor\n",
  };
  for (const char* text : texts) {
    try {
      read_ini_string(text, "secrets.ini");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()).find("Tr0ub4dor"), std::string::npos) << e.what();
    }
  }
}

TEST(IniReader, ReadsFilesAndNamesThemInErrors) {
  testing::TempDir dir;
  // The file starts with a UTF-8 byte order mark and has CR LF line ends. Parsing must drop both,
  // or the first line would not be seen as a header, while the copy in `text` must keep them.
  const auto path = dir.write("qzbot.ini", "\xEF\xBB\xBF[common]\r\nbotlog = qzbot.log\r\n");
  std::string text;
  EXPECT_EQ(dump(read_ini_file(path.string(), nullptr, &text)), "[common]\nbotlog=qzbot.log\n");
  EXPECT_EQ(text, "\xEF\xBB\xBF[common]\r\nbotlog = qzbot.log\r\n");  // the bytes as read

  const auto bad = dir.write("bad.ini", "[common]\nx = 1%\n");
  try {
    read_ini_file(bad.string());
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    // With read_ini_file the path as passed in takes the place that the source name has in
    // read_ini_string.
    EXPECT_TRUE(starts_with(e.what(), bad.string() + ", line 2: ")) << e.what();
  }
  EXPECT_THROW(read_ini_file((dir.path() / "missing.ini").string()), ConfigError);
  // A folder is no empty configuration.
  try {
    read_ini_file(dir.path().string());
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    // The whole message is compared: it has no line number, because the path is refused as a
    // whole.
    EXPECT_EQ(e.what(), "configuration file '" + dir.path().string() + "' is not a regular file");
  }
}

}  // namespace
}  // namespace qz
