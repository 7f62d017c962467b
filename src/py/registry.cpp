// The registration tables, made from the rows of entry_points.hpp: every
// module function, method, attribute and slot, in the order they are added.
#include "py/registry.hpp"

#include "py/entry_points.hpp"

namespace trevask {

#define TV_DOC(sig, ...) sig "\n--\n\n" __VA_ARGS__
#define TV_ROW_F(id, sig, ...)                                                                      \
  {params_of<id>.fname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(id)),           \
   signature::takes_arguments(sig) ? METH_FASTCALL | METH_KEYWORDS : METH_NOARGS, TV_DOC(sig, __VA_ARGS__)},
#define TV_ROW_T(id, sig, form, body, ...) TV_ROW_F(id, sig, __VA_ARGS__)
#define TV_ROW_G(id, name) {name, id, nullptr, nullptr, nullptr},
#define TV_ROW_S(slot, id, ret, params) {slot, reinterpret_cast<void*>(id)},
#define TV_ROW_NEW(id, sig, ...) {Py_tp_new, reinterpret_cast<void*>(id)},
#define TV_CLASS_DOC(id, sig, ...) TV_DOC(sig, __VA_ARGS__)

static const PyMethodDef kGroup1[] = {TV_CORE_GROUP1(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kGroup2[] = {TV_CORE_GROUP2(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kGroup3[] = {TV_CORE_GROUP3(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kGroup4[] = {TV_CORE_GROUP4(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kGroup5[] = {TV_CORE_GROUP5(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kGroup6[] = {TV_CORE_GROUP6(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kGroup7[] = {TV_CORE_GROUP7(TV_ROW_F, TV_ROW_T)};
const FunctionGroup kCoreGroups[7] = {{kGroup1}, {kGroup2}, {kGroup3}, {kGroup4},
                                      {kGroup5}, {kGroup6}, {kGroup7}};

// Submodule random: ten functions (the class Generator is added after them).
static const PyMethodDef kRandomRows[] = {TV_RANDOM_FUNCTIONS(TV_ROW_F, TV_ROW_T)};
const FunctionGroup kRandomFunctions = {kRandomRows};

// Submodule linalg.
static const PyMethodDef kLinalgRows[] = {TV_LINALG_FUNCTIONS(TV_ROW_F, TV_ROW_T)};
const FunctionGroup kLinalgFunctions = {kLinalgRows};

// ndarray: its text signature and description, 35 methods and 6 attribute
// getters (item table order), then its constructor and slots. Sequence item
// entries are added by the class builder.
const char* const kNdarrayDoc = TV_NDARRAY_CONSTRUCTOR(TV_CLASS_DOC);
static const PyMethodDef kNdarrayMethodRows[] = {TV_NDARRAY_METHODS(TV_ROW_F, TV_ROW_T)};
const std::span<const PyMethodDef> kNdarrayMethods = kNdarrayMethodRows;
static const PyGetSetDef kNdarrayGetterRows[] = {TV_NDARRAY_GETTERS(TV_ROW_G)};
const std::span<const PyGetSetDef> kNdarrayGetters = kNdarrayGetterRows;
static const PyType_Slot kNdarraySlotRows[] = {TV_NDARRAY_CONSTRUCTOR(TV_ROW_NEW) TV_NDARRAY_SLOTS(TV_ROW_S)};
const std::span<const PyType_Slot> kNdarraySlots = kNdarraySlotRows;

// Generator: its text signature, 17 methods, then its constructor.
const char* const kGeneratorDoc = TV_GENERATOR_CONSTRUCTOR(TV_CLASS_DOC);
static const PyMethodDef kGeneratorMethodRows[] = {TV_GENERATOR_METHODS(TV_ROW_F, TV_ROW_T)};
const std::span<const PyMethodDef> kGeneratorMethods = kGeneratorMethodRows;
static const PyType_Slot kGeneratorSlotRows[] = {TV_GENERATOR_CONSTRUCTOR(TV_ROW_NEW)};
const std::span<const PyType_Slot> kGeneratorSlots = kGeneratorSlotRows;

// ArrayFlags and ndarray_iter.
static const PyGetSetDef kFlagsGetterRows[] = {TV_FLAGS_GETTERS(TV_ROW_G)};
const std::span<const PyGetSetDef> kFlagsGetters = kFlagsGetterRows;
static const PyType_Slot kFlagsSlotRows[] = {TV_FLAGS_SLOTS(TV_ROW_S)};
const std::span<const PyType_Slot> kFlagsSlots = kFlagsSlotRows;
static const PyType_Slot kIterSlotRows[] = {TV_ITER_SLOTS(TV_ROW_S)};
const std::span<const PyType_Slot> kIterSlots = kIterSlotRows;

}  // namespace trevask
