/*
 * Checks that Semaphore::wait keeps waiting through signals that interrupt sem_wait, and returns
 * only after signal().
 */
#include "capture/semaphore.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void ignoreSignal(int) {}

TEST(Semaphore, AWaitInterruptedBySignalsGoesOnWaiting) {
  // A handler without SA_RESTART: sem_wait() returns EINTR at each signal.
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  Semaphore semaphore;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    semaphore.wait();
    returned = true;
  });
  // Five SIGUSR1s, 10 ms apart, each interrupt the waiter, which must not return.
  for (int i = 0; i < 5; ++i) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(returned);
  semaphore.signal();
  waiter.join();
  EXPECT_TRUE(returned);
  // The previous handler is put back for the rest of the test program.
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
