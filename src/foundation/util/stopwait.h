#pragma once

#include <functional>

// Sleeps of worker threads that a stop cuts short.
namespace TStopWait {

// Longest step between two looks at the stop condition, well inside the 100 ms within which
// every wait of a worker must notice that its thread is asked to stop.
constexpr int StepMs = 20;

// Sleeps ms in steps of at most StepMs. False as soon as stop holds (it is asked before the
// first step too); true when the whole time passed.
bool pause(int ms, const std::function<bool()> &stop);

} // namespace TStopWait
