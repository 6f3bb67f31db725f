#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qola::host {

// A buffer for an export's text or content (up to a few hundred MB), mapped straight from the
// system rather than taken from the heap: nothing is zero-filled up front, pages are touched only
// when written, the memory goes back to the system as soon as the buffer is gone (the heap would
// keep it), and the huge-page advice below cuts the cost of first touches.
//
// Move-only. An empty buffer (capacity 0) maps nothing. Throws std::bad_alloc when the system
// refuses the memory.
class LargeBuffer {
 public:
  LargeBuffer() noexcept = default;
  explicit LargeBuffer(std::size_t capacity);
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  // Appends `bytes` after what the buffer holds, growing it when they do not fit.
  void append(std::string_view bytes);
  // Sets the length of what the buffer holds (at most its capacity), e.g. after writing into
  // writable() directly.
  void set_size(std::size_t size) noexcept;

  // Gives the memory of the first `count` bytes back to the system (whole pages only): a reader
  // that works through the buffer once no longer needs them. They read as zeros afterwards.
  void release_front(std::size_t count) noexcept;

  std::span<std::uint8_t> writable() noexcept { return {data_, capacity_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  void grow(std::size_t capacity);
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;
  std::size_t released_ = 0;  // bytes from the start whose pages went back to the system
};

}  // namespace qola::host
