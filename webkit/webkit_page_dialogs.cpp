/*
 * Keeps a tab's dialogs in a queue and shows them one at a time. present either queues a dialog or
 * cancels it at once. showNext takes the front dialog when nothing is shown and the parent answers
 * a window. Each shown dialog gets a settle function guarded by a shared flag, so only one of its
 * own end or a cancel counts. cancelAll cancels the waiting dialogs in order, then the shown one.
 */
#include "webkit/webkit_page_dialogs.h"

#include "base/utf8.h"
#include "platform/foundation/dispatch.h"

void WebKitPageDialogs::present(std::function<void()> cancel, Show show) {
  // With four already waiting, the new dialog is cancelled at once and never queued.
  if (waiting_.size() >= kMaxWaiting) {
    if (cancel) cancel();
    return;
  }
  waiting_.push_back({std::move(show), std::move(cancel)});
  showNext();
}

void WebKitPageDialogs::showNext() {
  if (shown_ || waiting_.empty() || !parent) return;
  appkit::WindowRef window = parent();
  // Without a window the dialog stays first in line for a later showNext.
  if (!window) return;
  Waiting next = std::move(waiting_.front());
  waiting_.erase(waiting_.begin());
  auto settled = std::make_shared<bool>(false);
  shown_ = Shown{next.cancel, {}, settled};
  std::weak_ptr<bool> alive = alive_;
  // The lambda captures this as a raw pointer; alive expires with the object, so a late settle
  // marks its flag and touches nothing else.
  Settle settle = [this, settled, alive]() {
    if (*settled) return false;
    *settled = true;
    if (alive.expired()) return true;
    // shown_ is cleared only if it still holds this dialog, not a later one shown after cancelAll
    // removed this one.
    if (shown_ && shown_->settled == settled) shown_.reset();
    // The next dialog comes up on a later main-queue turn, not inside the settle call.
    dispatch::Queue::main().async([this, alive] {
      if (!alive.expired()) showNext();
    });
    return true;
  };
  appkit::WindowRef sheet = next.show(window, settle);
  // The sheet is kept only if show didn't already settle the dialog while it ran.
  if (!*settled && shown_ && shown_->settled == settled) shown_->sheet = sheet;
}

void WebKitPageDialogs::cancelAll() {
  // Moving out then clearing leaves waiting_ empty before any cancel callback runs.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& dialog : waiting)
    if (dialog.cancel) dialog.cancel();
  if (!shown_) return;
  Shown shown = std::move(*shown_);
  shown_.reset();
  if (auto sheet = shown.sheet.lock())
    if (auto parentWindow = sheet->sheetParent()) parentWindow->endSheet(sheet, kCancelledCode);
  // If ending the sheet already made its dialog settle, cancel isn't called again.
  if (!*shown.settled) {
    *shown.settled = true;
    if (shown.cancel) shown.cancel();
  }
}

std::string WebKitPageDialogs::elidedMessage(const std::string& message) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t end = message.find('\n', start);
    std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.empty()) pieces.emplace_back();
    // Pieces of at most 80 characters, cut between code points.
    size_t at = 0;
    while (at < line.size()) {
      size_t from = at;
      for (int n = 0; n < 80 && at < line.size(); ++n) at += velto::utf8::codePointAt(line, at).length;
      pieces.push_back(line.substr(from, at - from));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // For example, thirty "line\n" lines give 31 pieces, the last one empty, so only the first 24
  // lines remain, followed by "…".
  if (pieces.size() < 25) return message;
  std::string out;
  for (size_t i = 0; i < 24; ++i) out += pieces[i] + "\n";
  return out + "…";
}
