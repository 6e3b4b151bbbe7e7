// A growable run of bytes written at its end and taken from its front, for
// the caller's wire bytes: a writer asks for room, fills it through a
// pointer and says where it stopped, so nothing is copied twice or zeroed.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace kypran {

class ByteBuffer {
  public:
    std::string_view view() const { return {data_.get() + begin_, end_ - begin_}; }
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    // Room for at least n more bytes after the last one; valid until the next call.
    char* room(std::size_t n) {
        if (capacity_ - end_ < n) make_room(n);
        return data_.get() + end_;
    }
    // The bytes up to end (a pointer into the room given) are written.
    void grew_to(const char* end) { end_ = static_cast<std::size_t>(end - data_.get()); }
    void append(std::string_view bytes) {
        char* at = room(bytes.size());
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        end_ += bytes.size();
    }
    // The first n bytes are taken (at most all of them).
    void consume(std::size_t n) {
        begin_ += n < size() ? n : size();
        if (begin_ == end_) begin_ = end_ = 0;
    }
    void clear() { begin_ = end_ = 0; }

  private:
    void make_room(std::size_t n) {
        std::size_t used = size();
        if (begin_ > 0 && capacity_ - used >= n && begin_ >= used) {
            // Taken bytes at the front make the room: move the rest down.
            std::memmove(data_.get(), data_.get() + begin_, used);
        } else {
            std::size_t capacity = capacity_ ? capacity_ : kFirstCapacity;
            while (capacity - used < n)
                capacity *= 2;
            auto data = std::make_unique_for_overwrite<char[]>(capacity);
            if (used) std::memcpy(data.get(), data_.get() + begin_, used);
            data_ = std::move(data);
            capacity_ = capacity;
        }
        begin_ = 0;
        end_ = used;
    }

    static constexpr std::size_t kFirstCapacity = 8192;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kypran
