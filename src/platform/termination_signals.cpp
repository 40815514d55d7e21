#include "platform/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/thread_name.h"

namespace vorlane::platform {
namespace {

// The handler may only do async-signal-safe things: it writes the signal number
// into a pipe that wait() reads.
int pipeFds[2] = {-1, -1};
struct sigaction previousInt, previousTerm;

extern "C" void onTerminationSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the signal pipe");
  ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);  // a burst of signals never blocks the handler
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // interrupts the waiting read, so the wait re-checks the pipe at once
  ::sigaction(SIGINT, &action, &previousInt);
  ::sigaction(SIGTERM, &action, &previousTerm);
}

TerminationSignals::~TerminationSignals() {
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

int TerminationSignals::wait() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(pipeFds[0], &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void TerminationSignals::interrupt() {
  const unsigned char byte = 0;
  [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
}

TerminationWatch::TerminationWatch(TerminationSignals& source, std::function<void()> onSignal)
    : signals_(source), thread_([this, onSignal = std::move(onSignal)] {
        nameThisThread("vl-signals");
        if (signals_.wait() != 0) onSignal();
      }) {}

TerminationWatch::~TerminationWatch() {
  signals_.interrupt();
  thread_.join();
}

}  // namespace vorlane::platform
