// A counting semaphore that may also be signalled from a signal handler
// (sem_post is async-signal-safe).
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <system_error>

class Semaphore {
 public:
  // Count 0. Throws std::system_error when the system has no semaphore to
  // give (a platform without unnamed semaphores, say).
  Semaphore() {
    if (sem_init(&sem_, 0, 0) != 0) throw std::system_error(errno, std::generic_category(), "sem_init");
  }
  ~Semaphore() { sem_destroy(&sem_); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Any thread, and signal handlers.
  void signal() { sem_post(&sem_); }

  // Waits for one signal, through interruptions by signal handlers. Any
  // other failure ends the wait as a signal would: a caller that cannot wait
  // goes on rather than spinning.
  void wait() {
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
  }

 private:
  sem_t sem_;
};
