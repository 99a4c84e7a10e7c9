#include "common/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace {

sigset_t currentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// The caller blocks SIGUSR1 only: the worker blocks it too, and the
// caller's mask is the same afterwards.
TEST(WorkerThread, BlocksTheTerminationSignalsInTheNewThreadOnly) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &usr1, &before);

  sigset_t inWorker;
  startWorkerThread([&inWorker] { inWorker = currentMask(); }).join();

  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    EXPECT_TRUE(sigismember(&inWorker, signalNumber)) << signalNumber;
  }
  const sigset_t after = currentMask();
  EXPECT_TRUE(sigismember(&after, SIGUSR1));
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_FALSE(sigismember(&after, signalNumber)) << signalNumber;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
