/*
 * Turns each ShapeErr kind into the text that shape_error raises as a ValueError, in the form
 * "ShapeError/<name>: <description>". Every enumerator has its own case.
 */
#include "core/errors.hpp"

namespace trevask {

std::string shape_error_text(ShapeErr kind) {
  switch (kind) {
    case ShapeErr::IncompatibleShape: return "ShapeError/IncompatibleShape: incompatible shapes";
    case ShapeErr::IncompatibleLayout: return "ShapeError/IncompatibleLayout: incompatible memory layout";
    case ShapeErr::RangeLimited: return "ShapeError/RangeLimited: the shape does not fit in type limits";
    case ShapeErr::OutOfBounds: return "ShapeError/OutOfBounds: out of bounds indexing";
    case ShapeErr::Unsupported: return "ShapeError/Unsupported: unsupported operation";
    case ShapeErr::Overflow: return "ShapeError/Overflow: arithmetic overflow";
  }
  // Reached only by a value outside the enumerators, such as a ShapeErr cast from 0, and reports
  // it as Unsupported.
  return "ShapeError/Unsupported: unsupported operation";
}

}  // namespace trevask
