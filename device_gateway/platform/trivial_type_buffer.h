// A caller-owned buffer of trivially copyable elements: the storage, its
// capacity and the number of elements held but not yet consumed, always at
// the front. File::ReadLine keeps its read-ahead here between calls. Owned
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "device_gateway/platform/error.h"

namespace tessaro_sensor_agent {

template <typename T>
class TrivialTypeBuffer {
  static_assert(std::is_trivially_copyable<T>::value, "elements must be trivially copyable");

 public:
  TrivialTypeBuffer(T* data, size_t capacity) : data_(data), capacity_(capacity) {}
  template <size_t kCapacity>
  explicit TrivialTypeBuffer(T (&array)[kCapacity]) : data_(array), capacity_(kCapacity) {}

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // A size above the capacity throws std::length_error "...: wrong size".
  void set_size(size_t size) {
    if (size > capacity_) ThrowException<std::length_error>(__PRETTY_FUNCTION__, "wrong size");
    size_ = size;
  }

  // Drops the first `count` elements and moves the rest to the front.
  void Consume(size_t count) {
    if (count >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(data_, data_ + count, (size_ - count) * sizeof(T));
    size_ -= count;
  }

  void Clear() { size_ = 0; }

 private:
  T* data_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace tessaro_sensor_agent
