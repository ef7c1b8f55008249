// The signals that ask a session process to end (the host's stop, its
// death signal, a hang-up or an interrupt), and a section that holds them
// off.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace vantrell {

inline constexpr int kTerminatingSignals[] = {SIGTERM, SIGINT, SIGHUP};

inline sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kTerminatingSignals) sigaddset(&set, sig);
  return set;
}

// Holds off the terminating signals for a section: one that comes meanwhile
// takes effect when the section ends.
class TerminatingSignalsHeld {
 public:
  TerminatingSignalsHeld() {
    const sigset_t set = terminating_signals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~TerminatingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
  TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace vantrell
