#pragma once
// A mutex that spins briefly before it sleeps: the pool's critical sections are a few
// instructions long, and many threads enter them, so sleeping at every collision costs more
// than it saves.
#include <pthread.h>

namespace kelmora::db {

class SpinningMutex {
  public:
    SpinningMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~SpinningMutex() { pthread_mutex_destroy(&m_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

  private:
    pthread_mutex_t m_;
};

}  // namespace kelmora::db
