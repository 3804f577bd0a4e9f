// A re-entrant lock that knows which thread holds it, so that it can be asked whether the calling
// thread holds it and be made anew in a forked child, where no other thread exists.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

namespace movra {

class OwnedLock {
public:
    OwnedLock() noexcept = default;
    OwnedLock(const OwnedLock&) = delete;
    OwnedLock& operator=(const OwnedLock&) = delete;

    // True when the calling thread holds the lock.
    bool held_by_this_thread() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    void lock() {
        if (held_by_this_thread()) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock() noexcept {
        if (held_by_this_thread()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void unlock() noexcept {
        if (--depth_ != 0) return;
        owner_.store(std::thread::id{}, std::memory_order_relaxed);
        mutex_.unlock();
    }

    // For the child of a fork, whose only thread is the one that called fork: a lock some other
    // thread of the parent held is released (that thread does not exist here), one the calling
    // thread held stays held as deep as it was. Returns true when another thread had held it, so
    // that what the lock guards may be in the middle of a change.
    bool reset_in_forked_child() noexcept {
        const bool mine = held_by_this_thread();
        const bool other = !mine && owner_.load(std::memory_order_relaxed) != std::thread::id{};
        // The old mutex may be locked by a thread that is gone: a new one takes its place.
        new (&mutex_) std::mutex();
        if (mine) {
            mutex_.lock();
        } else {
            owner_.store(std::thread::id{}, std::memory_order_relaxed);
            depth_ = 0;
        }
        return other;
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;  // guarded by mutex_
};

}  // namespace movra
