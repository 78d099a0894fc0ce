#pragma once

// Every benchmark that links allocationcounter.cpp replaces the global operator new with one
// that counts, so it can show that a real-time path allocates nothing.
namespace BenchAllocations {

// Any thread. Allocations made by the whole process so far.
long count();
// Any thread. Heap blocks taken so far, by the whole process or by the calling thread: those
// from operator new and, outside sanitizer builds (whose own malloc must stay in place), also
// those straight from malloc, calloc and realloc, where Qt's containers take theirs.
long heapCount();
long heapCountOnThisThread();

} // namespace BenchAllocations
