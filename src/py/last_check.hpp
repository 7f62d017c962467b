// The last look for signals of a call whose Python result is large (a text,
// nested lists, lists of positions): making the object takes a while after
// the call's loops last looked, and a Ctrl-C that comes meanwhile is answered
// by the call, its result dropped, rather than left to whatever looks next
// (C code that calls the module in a loop of its own, as map and
// list.extend do, looks only once the loop has ended).
#pragma once

#include "py/boundary.hpp"
#include "py/ref.hpp"

namespace trevask {

// `result` (a new reference; null with the Python error set throws
// PyErrorSet) once a check on the main thread finds no handler that raises;
// else the result is dropped and the handler's exception passes on. With the
// interpreter lock held.
inline PyObject* after_last_check(PyObject* result) {
  PyRef r = PyRef::check(result);
  if (handles_signals()) check_signals();
  return r.release();
}

}  // namespace trevask
