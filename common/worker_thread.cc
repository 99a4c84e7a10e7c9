/*
 * Blocks SIGTERM, SIGINT and SIGHUP for the guard's lifetime, saving the prior mask in previous_
 * and restoring it whole afterwards.
 */
#include "common/worker_thread.h"

#include <pthread.h>

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  sigset_t termination;
  sigemptyset(&termination);
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, signalNumber);
  pthread_sigmask(SIG_BLOCK, &termination, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
