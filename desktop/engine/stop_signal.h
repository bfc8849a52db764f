#pragma once
// A one-way "stop now" for a thread that blocks in poll(): a flag to check,
// and a descriptor that becomes readable when the flag is raised, so the
// thread can sleep on its input and the signal together instead of waking
// up now and then to look at the flag.
#include <atomic>

namespace desktop {

class StopSignal {
 public:
  // A signal whose descriptor could not be made still works as a flag; its
  // fd() is then -1 and waiters must look at the flag from time to time.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Any thread; raising twice is harmless.
  void raise();
  bool raised() const { return flag_.load(); }
  const std::atomic<bool>& flag() const { return flag_; }
  // Readable (POLLIN) once raised, and for ever after; -1 when unavailable.
  int fd() const { return fd_; }

 private:
  std::atomic<bool> flag_{false};
  int fd_ = -1;
};

}  // namespace desktop
