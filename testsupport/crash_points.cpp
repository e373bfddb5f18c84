/*
 * Numbers the boundaries before and after a bot's requests, order writes, chat messages and
 * sleeps, and kills the process at a chosen one. The transport, store, chat and sleeper here
 * report to CrashPoints, which counts, records and dies; KillPointFinder picks the boundaries
 * worth dying at from such numbers and labels. A number means the same place in another run only
 * if both pass the same boundaries in the same order, so labels leave out what differs between
 * runs.
 */
#include "testsupport/crash_points.h"

#include <signal.h>
#include <unistd.h>

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::testing {

namespace {

// A client order id is new in every run: it would make the labels differ.
std::string without_client_ids(std::string text) {
  constexpr std::size_t kIdLength = 32;  // "qz" and 30 hex digits
  for (std::size_t at = text.find(kClientIdPrefix); at != std::string::npos && at + kIdLength <= text.size();
       at = text.find(kClientIdPrefix, at + 1)) {
    // True when the 30 characters after the prefix are all hex digits. npos, for text that is hex
    // to its end, is the largest value and passes too.
    if (text.find_first_not_of("0123456789abcdef", at + 2) >= at + kIdLength)
      text.replace(at, kIdLength, "qz*");
  }
  return text;
}

}  // namespace

std::string request_label(const std::string& method, const std::string& url) {
  std::string path = url.substr(0, url.find('?'));
  if (const std::size_t scheme = path.find("://"); scheme != std::string::npos) {
    const std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return "request " + method + " " + without_client_ids(path);
}

std::string write_label(const TrackedOrder& order) {
  std::string label = pyfmt("write order {} {}", order.key, state_text(order.state));
  // Only whether something is booked goes in, not the amount.
  if (order.booked > 0.0) label += " booked";
  if (order.delivered) label += " delivered";
  return label;
}

std::string chat_label(const std::string& text) {
  return "chat " + without_client_ids(replace_all(text, "\n", " / "));
}

CrashPoints::CrashPoints(std::int64_t kill_at, std::string expected, bool recording)
    : owner_(std::this_thread::get_id()),
      kill_at_(kill_at),
      expected_(std::move(expected)),
      recording_(recording) {}

void CrashPoints::pass(const std::string& label) {
  // Other threads run at their own pace; counting them would shift the numbers from run to run.
  if (std::this_thread::get_id() != owner_) return;
  // Numbers start at 0, so a negative kill_at_ never kills. Recording and the hook come before the
  // kill, so they see the fatal boundary too.
  const std::int64_t number = passed_++;
  if (recording_) record_.push_back(label);
  if (at_boundary_) at_boundary_(number, label);
  if (number != kill_at_) return;
  if (label != expected_) {
    const std::string text = pyfmt("boundary {} is '{}', expected '{}'\n", number, label, expected_);
    // Written straight to the descriptor, as _exit flushes no streams and runs no destructors.
    [[maybe_unused]] const auto n = ::write(2, text.data(), text.size());
    ::_exit(kWentApart);
  }
  // Dies here, with whatever it holds in memory: nothing more is written.
  ::raise(SIGKILL);
}

void CrashPoints::note(const std::string& what) {
  // Notes take no number, so with notes in it an index into record_ is no longer a boundary
  // number.
  if (recording_) record_.push_back("# " + what);
}

bool tells_end(const std::string& text) {
  for (const char* end : {"<b>bought</b>", "<b>sold</b>", "no longer known", "not taken by the exchange"})
    if (text.find(end) != std::string::npos) return true;
  // A partly filled order has ended unless the text says it is still open or in an unknown state.
  return text.find(" filled, order ") != std::string::npos &&
         text.find(" filled, order still open") == std::string::npos &&
         text.find(" filled, order in an unknown state") == std::string::npos;
}

namespace {

// A chat message that tells an order's end (a result line, the reply to a
// chat order that ended at once); `what`: the label without "after chat ".
bool chat_tells_an_end(const std::string& what) {
  // The text after the first heading separator, five characters long, is what counts; without one
  // the whole label is used.
  const std::size_t heading = what.find("  -  ");
  const std::string text = heading == std::string::npos ? what : what.substr(heading + 5);
  if (tells_end(text)) return true;
  // The chat's reply to its own order: "[MONEY] / sold 1.0 from 1.0 ETH/BTC".
  for (const char* end : {"[MONEY] / bought ", "[MONEY] / sold "})
    if (starts_with(text, end)) return true;
  return text.find(" - order ") != std::string::npos;
}

}  // namespace

// Returns true when the boundary is taken as a kill point. Nothing is taken before the first order
// write; from then on only "after" boundaries are, since a "before" finds things as the last step
// left them.
bool KillPointFinder::boundary(std::int64_t number, const std::string& label) {
  const std::string what = label.substr(label.find(' ') + 1);  // "before x" -> "x"
  const bool write = starts_with(what, "write order ");
  if (write) last_write_ = number;
  if (!started_) {
    if (!write) return false;
    // Before the order's first write: it was never sent.
    started_ = true;
    moved_ = false;
    points_.emplace_back(number, label);
    return true;
  }
  if (!starts_with(label, "after ")) return false;
  // A read changes nothing; nor does a chat message that tells no end.
  if (starts_with(what, "request GET ")) return false;
  if (starts_with(what, "chat ") && !chat_tells_an_end(what.substr(5))) return false;
  // A sleep counts only if moved_ has been set since the last point taken, so a row of idle waits
  // doesn't add a point each.
  if (starts_with(what, "sleep ") && !moved_) return false;
  moved_ = false;
  points_.emplace_back(number, label);
  return true;
}

std::vector<std::pair<std::int64_t, std::string>> KillPointFinder::points() const {
  std::vector<std::pair<std::int64_t, std::string>> out;
  // Points past the last order write are dropped. last_write_ also moves on the "after" label, so
  // the boundary just behind that write stays in.
  for (const auto& p : points_)
    if (p.first <= last_write_) out.push_back(p);
  return out;
}

HttpReply CrashTransport::send(const HttpRequest& request) {
  const std::string what = request_label(request.method, request.url);
  // Dying here leaves the request unsent; dying after it leaves the exchange with a request whose
  // reply the bot never handled. If the inner send throws, the "after" boundary is not passed.
  points_.pass("before " + what);
  HttpReply reply = inner_->send(request);
  points_.pass("after " + what);
  return reply;
}

void CrashStore::save_order(const TrackedOrder& order) {
  const std::string what = write_label(order);
  points_.pass("before " + what);
  // With drop_sending_ the write is left out but both boundaries still pass, so the numbering
  // stays the same.
  if (!(drop_sending_ && order.state == OrderState::sending)) inner_->save_order(order);
  points_.pass("after " + what);
}

void CrashStore::save_paper_order(const TrackedOrder& order, const PaperHoldings& account) {
  const std::string what = write_label(order);
  points_.pass("before " + what);
  inner_->save_paper_order(order, account);
  points_.pass("after " + what);
}

void CrashStore::forget_orders(const std::vector<std::int64_t>& keys) {
  points_.pass("before forget orders");
  inner_->forget_orders(keys);
  points_.pass("after forget orders");
}

void CrashChat::send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode) {
  const std::string what = chat_label(text);
  points_.pass("before " + what);
  // Loses only messages with a bought or sold result; the boundaries pass as if they had been
  // sent.
  const bool lost = lose_reports_ && (text.find("<b>bought</b>") != std::string::npos ||
                                      text.find("<b>sold</b>") != std::string::npos);
  if (!lost) inner_->send_message(chat_id, text, parse_mode);
  points_.pass("after " + what);
}

void CrashSleeper::sleep(double seconds) {
  // The loop's waits are thousands of the same few lengths.
  if (seconds != seconds_ || before_.empty()) {
    seconds_ = seconds;
    before_ = pyfmt("before sleep {}", seconds);
    after_ = pyfmt("after sleep {}", seconds);
  }
  points_.pass(before_);
  clock_.advance(seconds);
  // Runs after the clock has moved and before the "after" boundary, so a kill there comes with the
  // wake-up work done.
  if (on_wake_) on_wake_(clock_.now());
  points_.pass(after_);
}

}  // namespace qz::testing
