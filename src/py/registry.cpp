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

static const PyMethodDef kCreationMathReductionsShapes[] = {
    TV_CORE_CREATION_MATH_REDUCTIONS_SHAPES(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kSelectionOrderingStatistics[] = {TV_CORE_SELECTION_ORDERING_STATISTICS(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kTestsBitwiseExtremes[] = {TV_CORE_TESTS_BITWISE_EXTREMES(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kSpacesArithmeticComparisons[] = {TV_CORE_SPACES_ARITHMETIC_COMPARISONS(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kFilesPolynomials[] = {TV_CORE_FILES_POLYNOMIALS(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kItemsTexts[] = {TV_CORE_ITEMS_TEXTS(TV_ROW_F, TV_ROW_T)};
static const PyMethodDef kFourierTransforms[] = {TV_CORE_FOURIER_TRANSFORMS(TV_ROW_F, TV_ROW_T)};
const FunctionGroup kCoreGroups[7] = {{kCreationMathReductionsShapes}, {kSelectionOrderingStatistics},
                                      {kTestsBitwiseExtremes},         {kSpacesArithmeticComparisons},
                                      {kFilesPolynomials},             {kItemsTexts},
                                      {kFourierTransforms}};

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
