// Module start-up: the module definition, the four class builders and the
// execution step that fills _core and its submodules from the registration
// tables.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "py/boundary.hpp"
#include "py/entry_points.hpp"
#include "py/objects.hpp"
#include "py/random.hpp"
#include "py/registry.hpp"

namespace trevask {
namespace {

// Classes without a constructor of their own refuse to be called.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyRef mod = PyRef(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!mod) return nullptr;
  PyRef qual = PyRef(PyType_GetQualName(type));
  if (!qual) return nullptr;
  PyErr_Format(PyExc_TypeError, "cannot create '%U.%U' instances", mod.get(), qual.get());
  return nullptr;
}

template <class Obj>
void dealloc_plain(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(tp);
}

// The memory of released ndarray instances kept for new ones, as the
// interpreter keeps that of its own small objects: dealloc_ndarray gives,
// wrap takes, both with the interpreter lock held. With AddressSanitizer the
// kept memory is poisoned, so that a use of a released instance is reported.
constexpr int kKeptInstances = 64;
void* g_kept_instances[kKeptInstances];
int g_kept_count = 0;

#if defined(__SANITIZE_ADDRESS__)
void poison_instance(void* p) { ASAN_POISON_MEMORY_REGION(p, sizeof(ArrayObject)); }
void unpoison_instance(void* p) { ASAN_UNPOISON_MEMORY_REGION(p, sizeof(ArrayObject)); }
#else
void poison_instance(void*) {}
void unpoison_instance(void*) {}
#endif

void dealloc_ndarray(PyObject* self) {
  array_object(self)->value.~NdArray();
  PyTypeObject* tp = Py_TYPE(self);
  if (g_kept_count < kKeptInstances) {
    poison_instance(self);
    g_kept_instances[g_kept_count++] = self;
  } else {
    // the class's free function, looked up once (the class has no subclasses)
    static const auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
  }
  Py_DECREF(tp);
}

void dealloc_iter(PyObject* self) {
  delete reinterpret_cast<IterObject*>(self)->snapshot;
  dealloc_plain<IterObject>(self);
}

// Sequence item entries forwarding an int index to the subscript slots.
PyObject* ndarray_sq_item(PyObject* self, Py_ssize_t i) {
  PyRef key = PyRef(PyLong_FromSsize_t(i));
  if (!key) return nullptr;
  auto sub = reinterpret_cast<binaryfunc>(PyType_GetSlot(Py_TYPE(self), Py_mp_subscript));
  return sub(self, key.get());
}
int ndarray_sq_ass_item(PyObject* self, Py_ssize_t i, PyObject* v) {
  PyRef key = PyRef(PyLong_FromSsize_t(i));
  if (!key) return -1;
  auto set = reinterpret_cast<objobjargproc>(PyType_GetSlot(Py_TYPE(self), Py_mp_ass_subscript));
  return set(self, key.get(), v);
}

// Leaked on purpose: a class object keeps pointers into these for the life of
// the process.
template <class T>
T* terminated_copy(std::span<const T> rows) {
  T* out = new T[rows.size() + 1]();
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = rows[i];
  return out;
}

struct ClassSpec {
  const char* name;
  int basicsize;
  const char* doc;
  std::span<const PyMethodDef> methods;
  std::span<const PyGetSetDef> getters;
  std::span<const PyType_Slot> slots;
  destructor dealloc;
  bool sequence_items;
};

PyTypeObject* build_type(const ClassSpec& c) {
  std::vector<PyType_Slot> slots;
  bool has_new = false, has_sub = false, has_ass = false;
  for (const PyType_Slot& s : c.slots) {
    slots.push_back(s);
    has_new |= s.slot == Py_tp_new;
    has_sub |= s.slot == Py_mp_subscript;
    has_ass |= s.slot == Py_mp_ass_subscript;
  }
  if (!has_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(no_constructor)});
  if (c.sequence_items && has_sub) slots.push_back({Py_sq_item, reinterpret_cast<void*>(ndarray_sq_item)});
  if (c.sequence_items && has_ass) slots.push_back({Py_sq_ass_item, reinterpret_cast<void*>(ndarray_sq_ass_item)});
  slots.push_back({Py_tp_doc, const_cast<char*>(c.doc)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(c.dealloc)});
  if (!c.methods.empty()) slots.push_back({Py_tp_methods, terminated_copy(c.methods)});
  if (!c.getters.empty()) slots.push_back({Py_tp_getset, terminated_copy(c.getters)});
  slots.push_back({0, nullptr});
  // No Py_TPFLAGS_BASETYPE: the classes take no subclasses (is_ndarray and
  // wrap rest on that for ndarray).
  PyType_Spec spec{c.name, c.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// One class object per process: the first completed creation wins (creation
// can run Python code and switch threads); a loser drops its copy.
PyTypeObject* get_or_build(std::atomic<PyTypeObject*>& cache, const ClassSpec& spec) {
  PyTypeObject* t = cache.load(std::memory_order_acquire);
  if (t) return t;
  PyTypeObject* made = build_type(spec);
  if (!made) return nullptr;
  PyTypeObject* expected = nullptr;
  if (cache.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  Py_DECREF(made);
  return expected;
}

std::atomic<PyTypeObject*> g_iter{nullptr}, g_flags{nullptr}, g_generator{nullptr};

}  // namespace

std::atomic<PyTypeObject*> g_ndarray_class{nullptr};

PyTypeObject* make_ndarray_type() {
  static const ClassSpec spec{"builtins.ndarray",
                              static_cast<int>(sizeof(ArrayObject)),
                              kNdarrayDoc,
                              kNdarrayMethods,
                              kNdarrayGetters,
                              kNdarraySlots,
                              dealloc_ndarray,
                              true};
  return get_or_build(g_ndarray_class, spec);
}

PyTypeObject* ndarray_iter_type() {
  static const ClassSpec spec{"builtins.ndarray_iter", static_cast<int>(sizeof(IterObject)), "ndarray 迭代器",
                              {}, {}, kIterSlots, dealloc_iter, false};
  return get_or_build(g_iter, spec);
}

PyTypeObject* array_flags_type() {
  static const ClassSpec spec{"builtins.ArrayFlags",
                              static_cast<int>(sizeof(FlagsObject)),
                              "Memory-layout flags of an ndarray.",
                              {},
                              kFlagsGetters,
                              kFlagsSlots,
                              dealloc_plain<FlagsObject>,
                              false};
  return get_or_build(g_flags, spec);
}

PyTypeObject* generator_type() {
  static const ClassSpec spec{"builtins.Generator",
                              static_cast<int>(sizeof(GeneratorObject)),
                              kGeneratorDoc,
                              kGeneratorMethods,
                              {},
                              kGeneratorSlots,
                              dealloc_plain<GeneratorObject>,
                              false};
  return get_or_build(g_generator, spec);
}

PyTypeObject* require_type(PyTypeObject* (*getter)()) {
  PyTypeObject* t = getter();
  if (!t) {
    PyErr_WriteUnraisable(nullptr);
    internal_failure("a class object could not be created");
  }
  return t;
}

void* instance_memory() {
  // The class has no subclasses and its instances are not tracked by the
  // collector: an instance is object memory (kept from a released one, else
  // new) set up by PyObject_Init (what the class's allocation gives, but for
  // the zeroing of fields that are all set here), released by the class's
  // free function (PyObject_Free).
  if (!g_ndarray_class.load(std::memory_order_acquire)) require_type(ndarray_type);
  void* mem;
  if (g_kept_count) {
    mem = g_kept_instances[--g_kept_count];
    unpoison_instance(mem);
  } else {
    mem = PyObject_Malloc(sizeof(ArrayObject));
  }
  if (!mem) {
    PyErr_NoMemory();
    throw PyErrorSet{};
  }
  return mem;
}

void return_instance_memory(void* mem) noexcept {
  if (g_kept_count < kKeptInstances) {
    poison_instance(mem);
    g_kept_instances[g_kept_count++] = mem;
  } else {
    PyObject_Free(mem);
  }
}

PyObject* init_instance(void* mem) noexcept {
  PyObject* o = PyObject_Init(static_cast<PyObject*>(mem), g_ndarray_class.load(std::memory_order_relaxed));
  new (&array_object(o)->access) AccessWord(0);
  return o;
}

PyObject* wrap(NdArray a) {
  void* mem = instance_memory();
  new (&static_cast<ArrayObject*>(mem)->value) NdArray(std::move(a));
  return init_instance(mem);
}

namespace {

// Appends `name` to the module's __all__ (creating it) and sets the attribute.
int add_name(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return -1;
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return -1;
    }
  }
  PyRef hold(all);
  PyRef pyname = PyRef(PyUnicode_FromString(name));
  if (!pyname) return -1;
  if (!PyList_Check(all) || PyList_Append(all, pyname.get()) < 0) {
    if (PyErr_Occurred()) PyErr_WriteUnraisable(module);
    PyErr_SetString(internal_error_type(), "could not extend __all__");
    return -1;
  }
  return PyObject_SetAttrString(module, name, value);
}

int add_functions(PyObject* module, const FunctionGroup& group) {
  PyRef modname = PyRef(PyModule_GetNameObject(module));
  if (!modname) return -1;
  for (const PyMethodDef& def : group.rows) {
    PyRef fn = PyRef(PyCFunction_NewEx(const_cast<PyMethodDef*>(&def), module, modname.get()));
    if (!fn) return -1;
    if (add_name(module, def.ml_name, fn.get()) < 0) return -1;
  }
  return 0;
}

int add_type(PyObject* module, const char* name, PyTypeObject* (*getter)()) {
  PyTypeObject* t = getter();
  if (!t) return -1;
  return add_name(module, name, reinterpret_cast<PyObject*>(t));
}

int register_random_module(PyObject* m) {
  if (add_functions(m, kRandomFunctions) < 0) return -1;
  return add_type(m, "Generator", generator_type);
}

int register_linalg_module(PyObject* m) { return add_functions(m, kLinalgFunctions); }

int add_submodule(PyObject* core, const char* name, int (*fill)(PyObject*)) {
  PyRef sub = PyRef(PyModule_New(name));
  if (!sub) return -1;
  if (fill(sub.get()) < 0) return -1;
  return add_name(core, name, sub.get());
}

int exec_core_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyRef qual = PyRef(PyType_GetQualName(Py_TYPE(module)));
    if (!qual) return -1;
    if (module == Py_None)
      PyErr_SetString(PyExc_TypeError, "'None' is not an instance of 'module'");
    else
      PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'module'", qual.get());
    return -1;
  }
  if (add_type(module, "ndarray", ndarray_type) < 0) return -1;
  if (add_type(module, "ndarray_iter", ndarray_iter_type) < 0) return -1;
  for (const FunctionGroup& g : kCoreGroups)
    if (add_functions(module, g) < 0) return -1;
  if (add_submodule(module, "random", register_random_module) < 0) return -1;
  if (add_submodule(module, "linalg", register_linalg_module) < 0) return -1;
  if (note_main_thread() < 0) return -1;
  return process::register_exit_hook();
}

PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_core_module)}, {0, nullptr}};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace trevask

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core(void) {
  return PyModuleDef_Init(&trevask::g_module);
}
