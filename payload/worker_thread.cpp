#include "payload/worker_thread.h"

#include <utility>

std::thread startWorkerThread(std::function<void()> work) { return std::thread(std::move(work)); }
