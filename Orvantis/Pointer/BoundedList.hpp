#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace orvanta {

// A list of at most N values held inline, oldest first: appending to a full list drops the
// oldest. The pointer's per-frame paths use it so that they never allocate.
template <class T, std::size_t N>
class BoundedList {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t index) const { return items_[index]; }
    T& operator[](std::size_t index) { return items_[index]; }
    const T& front() const { return items_[0]; }
    const T& back() const { return items_[size_ - 1]; }
    T& back() { return items_[size_ - 1]; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + size_; }
    T* begin() { return items_.data(); }
    T* end() { return items_.data() + size_; }

    void push_back(const T& value) {
        if (size_ == N) popFront();
        items_[size_++] = value;
    }
    void popFront() {
        if (size_ == 0) return;
        std::move(items_.begin() + 1, items_.begin() + static_cast<std::ptrdiff_t>(size_), items_.begin());
        --size_;
    }
    void clear() { size_ = 0; }

private:
    std::array<T, N> items_{};
    std::size_t size_ = 0;
};

}  // namespace orvanta
