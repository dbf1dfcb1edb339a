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
  bool Started() const { return thread_.joinable() || finished_; }
  // The exception the body ended with, if any (valid after WaitFor).
  std::exception_ptr Failure() const { return failure_; }

 private:
  std::function<void()> body_;
  std::thread thread_;
  std::exception_ptr failure_;
  bool finished_ = false;
};

}  // namespace pixmora
