// An SMC value as it travels in one parameter block: at most 32 bytes, in the SMC's own byte
// order. It lives on the stack, so reading and writing keys needs no heap.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace aeridon {

// Bytes of value that one parameter block carries; longer values are cut to this.
inline constexpr std::size_t smcValueCapacity = 32;

class ByteBuffer {
  public:
    ByteBuffer() = default;
    // Copies the first min(size, 32) bytes of `bytes`.
    explicit ByteBuffer(std::span<const std::uint8_t> bytes) { assign(bytes); }
    ByteBuffer(std::initializer_list<std::uint8_t> bytes) {
        assign(std::span(bytes.begin(), bytes.size()));
    }

    // A buffer of min(size, 32) zero bytes.
    static ByteBuffer zeros(std::size_t size) {
        ByteBuffer buffer;
        buffer.size_ = std::min(size, smcValueCapacity);
        return buffer;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }

    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
        return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
    }

  private:
    void assign(std::span<const std::uint8_t> bytes) {
        size_ = std::min(bytes.size(), smcValueCapacity);
        std::copy_n(bytes.begin(), size_, bytes_.begin());
    }

    std::array<std::uint8_t, smcValueCapacity> bytes_{};
    std::size_t size_ = 0;
};

} // namespace aeridon
