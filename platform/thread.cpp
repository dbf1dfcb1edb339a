#include "platform/thread.h"

#include <utility>

namespace pixmora {

TPxSystemThread::TPxSystemThread(std::function<void()> body) : body_(std::move(body)) {}

TPxSystemThread::~TPxSystemThread() { WaitFor(); }

void TPxSystemThread::Start() {
  if (thread_.joinable() || finished_) return;
  thread_ = std::thread([this] {
    try {
      body_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  });
}

void TPxSystemThread::WaitFor() {
  if (thread_.joinable()) {
    thread_.join();
    finished_ = true;
  }
}

}  // namespace pixmora
