#pragma once
// The pool's idle connections: one bit each in one word, claimed and given back without a
// lock, since every I/O thread looks here for a connection before each read.
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelmora::db {

template <class Slot>
class IdleSet {
  public:
    static constexpr std::size_t kPlaces = 64;

    // A place is given to a connection while it is open; nothing claims it before.
    void open_place(unsigned place, Slot* slot) {
        slots_[place].store(slot, std::memory_order_relaxed);
    }
    void close_place(unsigned place) { slots_[place].store(nullptr, std::memory_order_relaxed); }

    // Whoever clears a connection's bit has it alone until it is put back. The lowest bits go
    // first, so that the connections above them stay idle long enough to close.
    Slot* claim() {
        auto idle = bits_.load(std::memory_order_seq_cst);
        while (idle) {
            const std::uint64_t bit = idle & (~idle + 1);
            if (bits_.compare_exchange_weak(idle, idle & ~bit, std::memory_order_seq_cst))
                return slots_[std::countr_zero(bit)].load(std::memory_order_relaxed);
        }
        return nullptr;
    }
    void put(std::uint64_t bit) { bits_.fetch_or(bit, std::memory_order_seq_cst); }
    // Takes the connection out again for its own thread; false when someone claimed it first.
    bool take_back(std::uint64_t bit) {
        auto idle = bits_.load(std::memory_order_seq_cst);
        while (idle & bit) {
            if (bits_.compare_exchange_weak(idle, idle & ~bit, std::memory_order_seq_cst))
                return true;
        }
        return false;
    }
    // Calls `f(slot)` for each connection idle when it looked.
    template <class F>
    void for_each(F f) {
        for (auto idle = bits_.load(std::memory_order_seq_cst); idle; idle &= idle - 1)
            if (Slot* s = slots_[std::countr_zero(idle)].load(std::memory_order_relaxed)) f(*s);
    }
    bool contains(std::uint64_t bit) const { return bits_.load(std::memory_order_seq_cst) & bit; }
    bool any() const { return bits_.load(std::memory_order_seq_cst) != 0; }
    std::size_t count() const {
        return static_cast<std::size_t>(std::popcount(bits_.load(std::memory_order_relaxed)));
    }

  private:
    std::array<std::atomic<Slot*>, kPlaces> slots_{};
    std::atomic<std::uint64_t> bits_{0};
};

}  // namespace kelmora::db
