#include <gtest/gtest.h>

#include "qzcandlefile/csv_text.h"
#include "qzhelper/csv_table.h"

namespace qz {
namespace {

TEST(CsvTable, QuotingRoundTrip) {
  const std::vector<std::string> cells = {"plain", "a,b", "say \"hi\"", "two\nlines", "", " blank "};
  std::string text;
  append_csv_row(text, cells);
  EXPECT_EQ(text, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",, blank \r\n");
  auto rows = backtest::internal::parse_csv(text, {}, "t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], cells);
  std::string cr;
  append_csv_row(cr, {"a\rb"});
  EXPECT_EQ(cr, "\"a\rb\"\r\n");
}

// Lines with and without quotes, every kind of line end, empty lines and a
// last line without its end: the rows and the line numbers in errors.
TEST(CsvText, LinesOfEveryKindAndTheLineNumbersOfErrors) {
  using backtest::internal::CsvRow;
  const std::string text = "h1,h2\r\n\"a\nb\",1\r\n\r\nx,,\ry\n,\n\"q\"r,s\nlast,1";
  const std::vector<CsvRow> want = {{"h1", "h2"}, {"a\nb", "1"}, {},          {"x", "", ""},
                                    {"y"},        {"", ""},      {"qr", "s"}, {"last", "1"}};
  std::vector<std::size_t> lines;
  EXPECT_EQ(backtest::internal::parse_csv(text, {}, "t", &lines), want);
  // The line each row starts on, as an editor counts them.
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 4, 5, 6, 7, 8, 9}));

  const std::string head = "h\n\"two\nlines\"\n\n";  // the next line is line 5
  const std::string fields64 = std::string(63, ',');
  EXPECT_EQ(backtest::internal::parse_csv(head + fields64 + "\n", {}, "t").back().size(), 64u);
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {fields64 + ",\n", "file 't', line 5: a line has more than 64 fields"},
      {fields64 + ",", "file 't', line 5: a line has more than 64 fields"},
      {"1," + std::string(257, '9') + "\n", "file 't', line 5: a field is longer than 256 characters"},
      {std::string(256, '9') + ",\"" + std::string(257, '9') + "\"\n",
       "file 't', line 5: a field is longer than 256 characters"},
      {std::string(257, '9') + std::string(70, ',') + "\n",
       "file 't', line 5: a field is longer than 256 characters"},
      {std::string(70, ',') + std::string(257, '9') + "\n",
       "file 't', line 5: a line has more than 64 fields"},
      {"ok\r\"open\n", "file 't', line 7: a quoted field is not closed before the end of the file"},
  };
  for (const auto& c : cases) {
    try {
      backtest::internal::parse_csv(head + c.line, {}, "t");
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const backtest::internal::CsvError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The same text read in two pieces split at every place (inside a quoted
// field, between a CR and its LF, after a lone CR at a piece's end) gives
// the rows, lines and errors of the text read whole.
TEST(CsvText, AReaderInPiecesReadsAsTheWholeText) {
  using backtest::internal::CsvReader;
  using backtest::internal::CsvRow;
  const std::string texts[] = {"h1,h2\r\n\"a\r\nb\",1\r\n\r\nx,,\ry\n,\n\"q\"r,s\nlast,1", "a\r", "a,b\r\n\r",
                               "h\n\"open\r\n"};
  for (const std::string& text : texts) {
    std::vector<std::size_t> lines_whole;
    std::vector<CsvRow> whole;
    std::string error_whole;
    try {
      whole = backtest::internal::parse_csv(text, {}, "t", &lines_whole);
    } catch (const backtest::internal::CsvError& e) {
      error_whole = e.what();
    }
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "text " << text << " cut at " << cut);
      std::vector<CsvRow> rows;
      std::vector<std::size_t> lines;
      std::string error;
      try {
        CsvReader reader({}, "t", [&](CsvRow& row, std::size_t line) {
          rows.push_back(std::move(row));
          lines.push_back(line);
        });
        reader.feed(std::string_view(text).substr(0, cut));
        reader.feed(std::string_view(text).substr(cut));
        reader.finish();
      } catch (const backtest::internal::CsvError& e) {
        error = e.what();
      }
      EXPECT_EQ(error, error_whole);
      if (error.empty()) {
        EXPECT_EQ(rows, whole);
        EXPECT_EQ(lines, lines_whole);
      }
    }
  }
}

}  // namespace
}  // namespace qz
