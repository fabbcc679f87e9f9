#pragma once
// Hands the heap's free pages back to the system. After a burst of many small allocations (a
// history transfer) the allocator keeps the freed memory for later use, and the process stays at
// its peak size although little of it is in use.
//
//   returnFreeMemory(); // once the burst is over

void returnFreeMemory();
