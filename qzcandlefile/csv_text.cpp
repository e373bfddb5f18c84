#include "qzcandlefile/csv_text.h"

#include <algorithm>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest::internal {

namespace {

enum class State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted };

class Parser {
 public:
  Parser(const CsvLimits& limits, const std::string& name, std::vector<std::size_t>* row_lines)
      : limits_(limits), name_(name), row_lines_(row_lines) {}

  void feed(char c) {
    switch (state_) {
      case State::kStartRecord:
        if (c == '\n') {
          add_row_line(line_);
          rows_.emplace_back();
          ++line_;
          return;
        }
        row_start_ = line_;
        state_ = State::kStartField;
        [[fallthrough]];
      case State::kStartField:
        if (c == '"') {
          state_ = State::kInQuoted;
        } else if (c == ',') {
          end_field();
        } else if (c == '\n') {
          end_row();
        } else {
          add(c);
          state_ = State::kInField;
        }
        return;
      case State::kInField:
        if (c == ',') {
          end_field();
          state_ = State::kStartField;
        } else if (c == '\n') {
          end_row();
        } else {
          add(c);
        }
        return;
      case State::kInQuoted:
        if (c == '"') {
          state_ = State::kQuoteInQuoted;
        } else {
          if (c == '\n') ++line_;
          add(c);
        }
        return;
      case State::kQuoteInQuoted:
        if (c == '"') {
          add(c);
          state_ = State::kInQuoted;
        } else {
          // After the closing quote the field goes on unquoted.
          state_ = State::kInField;
          feed(c);
        }
        return;
    }
  }

  bool at_record_start() const { return state_ == State::kStartRecord; }
  void reserve(std::size_t rows) {
    rows_.reserve(rows);
    if (row_lines_ != nullptr) row_lines_->reserve(rows);
  }

  // A whole line without quotes and without its line end, read as feed()
  // would read it character by character: the same rows, the same limits
  // tested in the same order, the same line numbers in errors.
  void plain_line(std::string_view line) {
    if (line.empty()) {
      add_row_line(line_);
      rows_.emplace_back();
      ++line_;
      return;
    }
    row_.reserve(row_capacity_);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      if (end - start > limits_.max_field_bytes)
        fail(pyfmt("a field is longer than {} characters", limits_.max_field_bytes));
      if (row_.size() >= limits_.max_fields)
        fail(pyfmt("a line has more than {} fields", limits_.max_fields));
      row_.emplace_back(line.substr(start, end - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    row_capacity_ = row_.size();
    add_row_line(line_);
    rows_.push_back(std::move(row_));
    row_.clear();
    ++line_;
  }

  std::vector<CsvRow> finish() {
    if (state_ == State::kInQuoted) fail("a quoted field is not closed before the end of the file");
    if (state_ != State::kStartRecord) end_row();
    return std::move(rows_);
  }

 private:
  void add_row_line(std::size_t line) {
    if (row_lines_ != nullptr) row_lines_->push_back(line);
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw CsvError(pyfmt("file '{}', line {}: {}", strip_control(name_), line_, what));
  }
  void add(char c) {
    if (field_.size() >= limits_.max_field_bytes)
      fail(pyfmt("a field is longer than {} characters", limits_.max_field_bytes));
    field_.push_back(c);
  }
  void end_field() {
    if (row_.size() >= limits_.max_fields) fail(pyfmt("a line has more than {} fields", limits_.max_fields));
    row_.push_back(std::move(field_));
    field_.clear();
  }
  void end_row() {
    end_field();
    add_row_line(row_start_);
    rows_.push_back(std::move(row_));
    row_.clear();
    state_ = State::kStartRecord;
    ++line_;
  }

  const CsvLimits& limits_;
  const std::string& name_;
  std::vector<std::size_t>* row_lines_;
  State state_ = State::kStartRecord;
  std::size_t line_ = 1;
  std::size_t row_start_ = 1;  // the line of the row being read
  std::string field_;
  CsvRow row_;
  std::size_t row_capacity_ = 0;
  std::vector<CsvRow> rows_;
};

}  // namespace

std::vector<CsvRow> parse_csv(std::string_view text, const CsvLimits& limits, const std::string& name,
                              std::vector<std::size_t>* row_lines) {
  if (row_lines != nullptr) row_lines->clear();
  Parser p(limits, name, row_lines);
  p.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p.at_record_start()) {
      // Most lines hold no quote: they are split whole. A line with a quote,
      // or the last line without its line end, goes character by character.
      std::size_t eol = i;
      bool quote = false;
      for (; eol < text.size() && text[eol] != '\n' && text[eol] != '\r'; ++eol)
        quote = quote || text[eol] == '"';
      if (eol < text.size()) {
        const std::string_view line = text.substr(i, eol - i);
        if (!quote) {
          p.plain_line(line);
          i = eol;
          if (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n') ++i;
          continue;
        }
      }
    }
    char c = text[i];
    if (c == '\r') {
      // CR LF and a lone CR are one line end.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      c = '\n';
    }
    p.feed(c);
  }
  return p.finish();
}

}  // namespace qz::backtest::internal
