// Errors travel through the C++ bodies as exceptions and become Python
// exceptions at the entry point's boundary (see py/boundary.hpp, `boundary`).
//
// - `Error`: an exception kind and its message, built without the interpreter
//   (safe on worker threads and while the interpreter lock is released).
// - `PyErrorSet`: a Python exception is already set (a failed C-API call);
//   the boundary just returns the failure.
// - `std::bad_alloc` becomes MemoryError; anything else is an internal failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace trevask {

enum class Exc : std::uint8_t {
  TypeError,
  ValueError,
  IndexError,
  KeyError,
  RuntimeError,
  OverflowError,
  ZeroDivisionError,
  NotImplementedError,
  MemoryError,
  RecursionError,
};

struct Error {
  Exc kind;
  std::string msg;
};

struct PyErrorSet {};

[[noreturn]] inline void raise(Exc kind, std::string msg) { throw Error{kind, std::move(msg)}; }
[[noreturn]] inline void type_error(std::string msg) { raise(Exc::TypeError, std::move(msg)); }
[[noreturn]] inline void value_error(std::string msg) { raise(Exc::ValueError, std::move(msg)); }
[[noreturn]] inline void index_error(std::string msg) { raise(Exc::IndexError, std::move(msg)); }
[[noreturn]] inline void runtime_error(std::string msg) { raise(Exc::RuntimeError, std::move(msg)); }
[[noreturn]] inline void overflow_error(std::string msg) { raise(Exc::OverflowError, std::move(msg)); }

// Failures of the array container's shape operations.
enum class ShapeErr : std::uint8_t {
  IncompatibleShape = 1,
  IncompatibleLayout = 2,
  RangeLimited = 3,
  OutOfBounds = 4,
  Unsupported = 5,
  Overflow = 6,
};

// "ShapeError/<name>: <description>"
std::string shape_error_text(ShapeErr kind);

// The ValueError that a failed container shape operation becomes.
[[noreturn]] inline void shape_error(ShapeErr kind) { value_error(shape_error_text(kind)); }

// An invariant of our own broken: becomes the private InternalError.
struct InternalFailure {
  const char* what;
};
[[noreturn]] inline void internal_failure(const char* what) { throw InternalFailure{what}; }

}  // namespace trevask
