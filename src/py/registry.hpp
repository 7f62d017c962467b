// The registration tables: every module function, method, attribute and slot
// of the module, in the order they are added (rows in entry_points.hpp).
#pragma once

#include "py/ref.hpp"

#include <span>

namespace trevask {

struct FunctionGroup {
  std::span<const PyMethodDef> rows;
};

// Module functions of _core: the seven groups of entry_points.hpp, in order.
extern const FunctionGroup kCoreGroups[7];
extern const FunctionGroup kRandomFunctions;
extern const FunctionGroup kLinalgFunctions;

// Class docs (text signature and description) and item tables.
extern const char* const kNdarrayDoc;
extern const char* const kGeneratorDoc;
extern const std::span<const PyMethodDef> kNdarrayMethods;
extern const std::span<const PyGetSetDef> kNdarrayGetters;
extern const std::span<const PyType_Slot> kNdarraySlots;
extern const std::span<const PyMethodDef> kGeneratorMethods;
extern const std::span<const PyType_Slot> kGeneratorSlots;
extern const std::span<const PyGetSetDef> kFlagsGetters;
extern const std::span<const PyType_Slot> kFlagsSlots;
extern const std::span<const PyType_Slot> kIterSlots;

}  // namespace trevask
