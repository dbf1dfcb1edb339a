/*
 * Runs a body at most once on its own thread; an exception leaving the body is stored for the
 * joiner instead of terminating the process.
 */
#include "platform/thread.h"

#include <utility>

namespace pixmora {

TPxSystemThread::TPxSystemThread(std::function<void()> body) : fBody(std::move(body)) {}

// Destroying a std::thread that is still joinable would call std::terminate.
TPxSystemThread::~TPxSystemThread() { WaitFor(); }

void TPxSystemThread::Start() {
  if (fThread.joinable() || fFinished) return;
  fThread = std::thread([this] {
    try {
      fBody();
    } catch (...) {
      fFailure = std::current_exception();
    }
  });
}

void TPxSystemThread::WaitFor() {
  if (fThread.joinable()) {
    fThread.join();
    fFinished = true;
  }
}

}  // namespace pixmora
