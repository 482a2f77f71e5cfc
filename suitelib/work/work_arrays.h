// Work arrays: blocks of bytes taken from the heap for as long as one command
// (or one run) needs them, instead of fixed tables sized for the largest map
// or the largest refinement.  Every program of the suite takes its work arrays
// from here.
//
// A block is named by a handle, its address held in an integer, which the
// caller passes on to the routine that uses the block; that routine sees it as
// an array of 32-bit reals (work_reals).
#pragma once

#include <cstdint>

namespace torv {

// The handle of a work array: the block's address as an integer.
using WorkHandle = std::intptr_t;

// Allocates NBYTES bytes into P and returns 0; returns 1 and leaves P 0 when
// the memory cannot be had.
int ALLOCC(WorkHandle& P, std::int64_t N);

// Releases the block whose address P holds and returns 0.
int FREEC(WorkHandle P);

// A new block of NBYTES bytes (contents undefined) in IPTR.  When the memory
// cannot be had the run stops with a message: the block is never used.
void ALLOCW(WorkHandle& IPTR, std::int64_t NBYTES);

// Releases a block from ALLOCW.
void FREEW(WorkHandle IPTR);

// The block seen as an array of 32-bit reals.
inline float* work_reals(WorkHandle IPTR) { return reinterpret_cast<float*>(IPTR); }

// A work array released at the end of its scope, also when a stop of the run
// unwinds the scope.
class WorkArray {
 public:
  explicit WorkArray(std::int64_t nbytes) { ALLOCW(handle_, nbytes); }
  ~WorkArray() { FREEW(handle_); }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  WorkHandle handle() const { return handle_; }
  float* reals() const { return work_reals(handle_); }

 private:
  WorkHandle handle_ = 0;
};

}  // namespace torv
