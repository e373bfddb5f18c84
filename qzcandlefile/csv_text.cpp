#include "qzcandlefile/csv_text.h"

#include <algorithm>
#include <utility>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest::internal {

namespace {

enum class State { kStartRecord, kStartField, kInField, kInQuoted, kQuoteInQuoted };

class Parser {
 public:
  Parser(const CsvLimits& limits, std::string name, CsvReader::OnRow on_row)
      : limits_(limits), name_(std::move(name)), on_row_(std::move(on_row)) {}

  void feed(char c) {
    switch (state_) {
      case State::kStartRecord:
        if (c == '\n') {
          emit_empty();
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

  // A whole line without quotes and without its line end, read as feed()
  // would read it character by character: the same rows, the same limits
  // tested in the same order, the same line numbers in errors.
  void plain_line(std::string_view line) {
    if (line.empty()) {
      emit_empty();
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
    emit(line_);
    ++line_;
  }

  void finish() {
    if (state_ == State::kInQuoted) fail("a quoted field is not closed before the end of the file");
    if (state_ != State::kStartRecord) end_row();
  }

 private:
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
    emit(row_start_);
    state_ = State::kStartRecord;
    ++line_;
  }
  void emit_empty() {
    CsvRow empty;
    on_row_(empty, line_);
    ++line_;
  }
  void emit(std::size_t line) {
    on_row_(row_, line);
    row_.clear();
  }

  const CsvLimits limits_;
  const std::string name_;
  CsvReader::OnRow on_row_;
  State state_ = State::kStartRecord;
  std::size_t line_ = 1;
  std::size_t row_start_ = 1;  // the line of the row being read
  std::string field_;
  CsvRow row_;
  std::size_t row_capacity_ = 0;
};

}  // namespace

struct CsvReader::Impl {
  Parser parser;
  std::string carry;  // the end of the pieces so far that waits for more

  // Reads `text` as far as it can without what follows: up to the last line
  // end, or all of it when `last`. Returns the bytes read.
  std::size_t read(std::string_view text, bool last) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (parser.at_record_start()) {
        // Most lines hold no quote: they are split whole. A line with a
        // quote, or the last line without its line end, goes character by
        // character.
        std::size_t eol = i;
        bool quote = false;
        for (; eol < text.size() && text[eol] != '\n' && text[eol] != '\r'; ++eol)
          quote = quote || text[eol] == '"';
        if (eol == text.size() && !last) return i;
        if (eol < text.size()) {
          // A CR at the end may be the first half of a CR LF.
          if (text[eol] == '\r' && eol + 1 == text.size() && !last) return i;
          if (!quote) {
            parser.plain_line(text.substr(i, eol - i));
            i = eol + 1;
            if (text[eol] == '\r' && i < text.size() && text[i] == '\n') ++i;
            continue;
          }
        }
      }
      char c = text[i];
      if (c == '\r') {
        if (i + 1 == text.size() && !last) return i;
        // CR LF and a lone CR are one line end.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        c = '\n';
      }
      parser.feed(c);
      ++i;
    }
    return i;
  }
};

CsvReader::CsvReader(const CsvLimits& limits, std::string name, OnRow on_row)
    : impl_(std::make_unique<Impl>(Impl{Parser(limits, std::move(name), std::move(on_row)), {}})) {}

CsvReader::~CsvReader() = default;

void CsvReader::feed(std::string_view piece) {
  if (impl_->carry.empty()) {
    const std::size_t n = impl_->read(piece, false);
    impl_->carry.assign(piece.substr(n));
    return;
  }
  impl_->carry += piece;
  const std::size_t n = impl_->read(impl_->carry, false);
  impl_->carry.erase(0, n);
}

void CsvReader::finish() {
  impl_->read(impl_->carry, true);
  impl_->carry.clear();
  impl_->parser.finish();
}

std::vector<CsvRow> parse_csv(std::string_view text, const CsvLimits& limits, const std::string& name,
                              std::vector<std::size_t>* row_lines) {
  if (row_lines != nullptr) row_lines->clear();
  std::vector<CsvRow> rows;
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  rows.reserve(lines);
  if (row_lines != nullptr) row_lines->reserve(lines);
  CsvReader reader(limits, name, [&](CsvRow& row, std::size_t line) {
    rows.push_back(std::move(row));
    if (row_lines != nullptr) row_lines->push_back(line);
  });
  reader.feed(text);
  reader.finish();
  return rows;
}

}  // namespace qz::backtest::internal
