/*
 * Sorts each key read from the source into a per-key count, if it is trapped and has a handler, or
 * into the queue that poll_key() empties. Handlers run only after reading, so a serve from inside
 * a handler still collects keys but starts no second handler.
 */
#include "platform/keys.h"

namespace kypran {

namespace {

// Ordinary keys kept waiting before the keyboard is left unread.
constexpr std::size_t kKeyBufferLimit = 64;

// A key's position here is also its slot in handlers_ and pending_.
constexpr TrappedKey kTrapped[] = {TrappedKey::F1, TrappedKey::F2, TrappedKey::F10};

int key_index(TrappedKey key) {
    for (int i = 0; i < 3; ++i) {
        if (kTrapped[i] == key) return i;
    }
    return 0;
}

int trapped_index(const Bytes& key) {
    if (key.size() != 2 || key[0] != '\0') return -1;
    for (int i = 0; i < 3; ++i) {
        if (key[1] == scan_code(kTrapped[i])) return i;
    }
    return -1;
}

}  // namespace

bool Keys::taking_keys() const {
    return source_.keys_typed_live() || waiting_.size() < kKeyBufferLimit;
}

void Keys::serve_now() {
    if (source_open_ && look_) look_();
    while (source_open_ && taking_keys()) {
        Bytes key = source_.read_key();
        if (key.empty()) break;
        int trapped = trapped_index(key);
        if (trapped >= 0 && handlers_[trapped]) {
            ++pending_[trapped];
            ++keys_pending_;
        } else if (waiting_.size() < kKeyBufferLimit) {
            waiting_.push_back(std::move(key));
        }
    }
    if (in_handler_ || stopped_) return;
    // Runs in table order, not typing order: F10 then F1 runs F1 first.
    for (int i = 0; i < 3; ++i) {
        while (pending_[i] > 0) {
            --pending_[i];
            --keys_pending_;
            in_handler_ = true;
            // Clears the flag even when a handler throws; left set, it would block every later
            // handler.
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{in_handler_};
            handlers_[i]();
        }
    }
}

Bytes Keys::poll_key() {
    if (waiting_.empty()) return {};
    Bytes key = std::move(waiting_.front());
    waiting_.pop_front();
    return key;
}

void Keys::on_function_key(TrappedKey key, std::function<void()> handler) {
    handlers_[key_index(key)] = std::move(handler);
}

}  // namespace kypran
