#include <utility>

#include "payload/worker_thread.h"

namespace {

// Wine 8, while a debugger is attached (the end-to-end harness, or a tool reading an unattended
// package's texts), hands a catch a zero rbp when no frame between it and the throw saved the
// register. The project's code never uses rbp (-ffixed-rbp), but the code that starts a thread
// and is returned to at its end is the system's and the runtime's, which keep a value of their
// own there: a worker that caught an exception would crash on its way out. So the thread's
// rbp is kept at its start and put back before it returns.
void runKeepingFramePointer(const std::function<void()>& work) {
#if defined(__x86_64__)
  void* framePointer = nullptr;
  asm volatile("mov %%rbp, %0" : "=r"(framePointer));
  work();
  asm volatile("mov %0, %%rbp" : : "r"(framePointer));
#else
  work();
#endif
}

}  // namespace

std::thread startWorkerThread(std::function<void()> work) {
  return std::thread([work = std::move(work)] { runKeepingFramePointer(work); });
}
