// ChangeNotice: how the thread that shows or watches shared state learns that the state
// changed, instead of looking at it on a timer. Any thread raises the notice after a
// change; the first raise after the owner took the notice calls the poster (which hands
// a wake-up to the owner's thread), later raises only keep it raised. The owner takes the
// notice before it reads the state, so a change made after that reading raises it again.
//
// NoticedValue: an atomic whose stores raise a notice when they change the value.
//
// Threads: SetPoster and SetNotice before any other thread uses the object; Raise and
// the values' stores from any thread; Take on the owner's thread.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace platform {

class ChangeNotice {
public:
    ChangeNotice() = default;
    ChangeNotice(const ChangeNotice&) = delete;
    ChangeNotice& operator=(const ChangeNotice&) = delete;

    // Empty: the owner only takes the notice.
    void SetPoster(std::function<void()> poster) { poster_ = std::move(poster); }

    void Raise() {
        // All sequentially consistent, as are the stores of the values: a raise that
        // still finds the notice raised comes before the owner's next Take in that one
        // order, so the reading after that Take sees the change.
        if (raised_.load()) return;
        if (raised_.exchange(true)) return;
        if (poster_) poster_();
    }
    // True when raised since the last Take.
    bool Take() { return raised_.exchange(false); }

private:
    std::function<void()> poster_;
    std::atomic<bool> raised_{false};
};

template <typename T>
class NoticedValue {
public:
    constexpr NoticedValue() noexcept = default;
    constexpr explicit NoticedValue(T value) noexcept : value_(value) {}
    NoticedValue(const NoticedValue&) = delete;
    NoticedValue& operator=(const NoticedValue&) = delete;

    void SetNotice(ChangeNotice* notice) noexcept { notice_ = notice; }

    T load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return value_.load(order); }
    operator T() const noexcept { return value_.load(); }
    void store(T value) {
        if (value_.exchange(value) != value && notice_ != nullptr) notice_->Raise();
    }
    NoticedValue& operator=(T value) {
        store(value);
        return *this;
    }

private:
    std::atomic<T> value_{};
    ChangeNotice* notice_ = nullptr;
};

}  // namespace platform
