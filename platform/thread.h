// The thread facility: a thread object is created suspended, started once and joined.
// Whatever its body throws is kept and handed to the joiner.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace pixmora {

class TPxSystemThread {
 public:
  explicit TPxSystemThread(std::function<void()> body);  // created suspended
  ~TPxSystemThread();                                     // joins when still running
  TPxSystemThread(const TPxSystemThread&) = delete;
  TPxSystemThread& operator=(const TPxSystemThread&) = delete;

  void Start();     // throws std::system_error when the thread cannot be created
  void WaitFor();   // blocks until the body has returned; no effect before Start
  bool Started() const { return fThread.joinable() || fFinished; }
  // The exception the body ended with, if any (valid after WaitFor).
  std::exception_ptr Failure() const { return fFailure; }

 private:
  std::function<void()> fBody;
  std::thread fThread;
  std::exception_ptr fFailure;
  bool fFinished = false;
};

}  // namespace pixmora
