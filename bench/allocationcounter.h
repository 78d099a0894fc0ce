#pragma once

// Every benchmark that links allocationcounter.cpp replaces the global operator new with one
// that counts, so it can show that a real-time path allocates nothing.
namespace BenchAllocations {

// Any thread. Allocations made by the whole process so far.
long count();

} // namespace BenchAllocations
