// The threads an extraction's work runs on: std::thread, with what a platform needs besides.
#pragma once

#include <functional>
#include <thread>

/// Starts a thread that runs work. Throws std::system_error when no thread can be started.
std::thread startWorkerThread(std::function<void()> work);
