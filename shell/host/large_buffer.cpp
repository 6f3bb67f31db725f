#include "host/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace qola::host {

namespace {

constexpr std::size_t kPage = 4096;

std::size_t whole_pages(std::size_t bytes) {
  return (bytes + kPage - 1) / kPage * kPage;
}

// PLATFORM WORKAROUND (seen on the KVM machines we build and test on, Linux 6.x): the first touch
// of each fresh 4 KiB page faults, and on these virtual machines a fault costs 11-30 us, which for
// a 256 MiB buffer is more than the decoding or copying itself. Transparent huge pages cut the
// number of faults 512-fold. Only advice: without huge pages to give, the kernel keeps small ones.
// Remove when the save benchmark shows no difference without it (first-touch cost close to the
// copy cost).
void advise_huge_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kWorthIt = 32 * 1024 * 1024;  // smaller buffers fault in quickly enough
  if (size >= kWorthIt) madvise(data, size, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::uint8_t* map_pages(std::size_t bytes) {
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  advise_huge_pages(mapped, bytes);
  return static_cast<std::uint8_t*>(mapped);
}

}  // namespace

LargeBuffer::LargeBuffer(std::size_t capacity) {
  if (capacity == 0) return;
  mapped_ = whole_pages(capacity);
  data_ = map_pages(mapped_);
  capacity_ = capacity;
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() {
  release();
}

void LargeBuffer::release() noexcept {
  if (data_) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = capacity_ = mapped_ = released_ = 0;
}

void LargeBuffer::grow(std::size_t capacity) {
  const std::size_t mapped = whole_pages(capacity);
  if (!data_) {
    data_ = map_pages(mapped);
  } else if (mapped > mapped_) {
    // The kernel moves the pages instead of copying the bytes.
    void* moved = mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(moved);
    advise_huge_pages(data_, mapped);
  }
  mapped_ = std::max(mapped_, mapped);
  capacity_ = capacity;
}

void LargeBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) grow(std::max(size_ + bytes.size(), capacity_ * 2));
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void LargeBuffer::release_front(std::size_t count) noexcept {
  const std::size_t pages = std::min(count, size_) / kPage * kPage;
  if (data_ && pages > released_) {
    madvise(data_ + released_, pages - released_, MADV_DONTNEED);
    released_ = pages;
  }
}

void LargeBuffer::set_size(std::size_t size) noexcept {
  size_ = std::min(size, capacity_);
}

}  // namespace qola::host
