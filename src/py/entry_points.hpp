// Every entry point of the module: one list of rows, from which both the
// declarations below and the registration tables (registry.cpp) are made.
//
// Module functions of _core are `fn_<name>` (the rows give <name>); the
// submodules' functions, the methods, getters and slots are named in full.
// The declarations are hidden and strong: an entry point that is listed but
// not defined, or defined with another signature, fails the link (a shared
// object cannot leave a hidden symbol undefined). Files that define entry
// points include this header, so a mismatched return type fails to compile.
#pragma once

#include "py/python.hpp"

// Rows: F(name, "text signature"), D(name, "text signature", "description").
#define TV_CORE_GROUP1(F, D)                                                                          \
  F(array, "array(data)") F(zeros, "zeros(shape)") F(ones, "ones(shape)")                     \
  F(eye, "eye(n, m=None, k=0)") F(arange, "arange(start, stop, step=1.0)")                    \
  F(linspace, "linspace(start, stop, num=50, endpoint=True)") F(full, "full(shape, fill_value)") \
  F(empty, "empty(shape)") F(zeros_like, "zeros_like(a)") F(ones_like, "ones_like(a)")         \
  F(empty_like, "empty_like(a)") F(full_like, "full_like(a, fill_value)") F(sin, "sin(x)")    \
  F(cos, "cos(x)") F(tan, "tan(x)") F(sqrt, "sqrt(x)") F(exp, "exp(x)") F(log, "log(x)")      \
  F(log10, "log10(x)") F(log2, "log2(x)") F(log1p, "log1p(x)") F(abs, "abs(x)")               \
  F(cosh, "cosh(x)") F(sinh, "sinh(x)") F(tanh, "tanh(x)") F(acosh, "acosh(x)")               \
  F(asinh, "asinh(x)") F(atanh, "atanh(x)") F(asin, "asin(x)") F(acos, "acos(x)")             \
  F(atan, "atan(x)") F(expm1, "expm1(x)") F(floor, "floor(x)") F(ceil, "ceil(x)")             \
  F(round, "round(x, ndigits)") F(trunc, "trunc(x)") F(fix, "fix(x)") F(square, "square(x)")  \
  F(cbrt, "cbrt(x)") F(sign, "sign(x)") F(reciprocal, "reciprocal(x)")                        \
  F(arctan2, "arctan2(y, x)") F(deg2rad, "deg2rad(x)") F(rad2deg, "rad2deg(x)")               \
  F(hypot, "hypot(x1, x2)") F(sinc, "sinc(x)") F(heaviside, "heaviside(x, h0)")               \
  F(sum, "sum(x, axis=None)") F(mean, "mean(x, axis=None)") F(std, "std(x, axis=None)")       \
  F(var, "var(x, axis=None)") F(min, "min(x, axis=None)") F(max, "max(x, axis=None)")         \
  F(argmin, "argmin(x)") F(argmax, "argmax(x)") F(concatenate, "concatenate(arrays, axis)")   \
  F(stack, "stack(arrays, axis)") F(transpose, "transpose(a)")                                \
  F(swapaxes, "swapaxes(a, axis1, axis2)") F(vstack, "vstack(arrays)")                        \
  F(hstack, "hstack(arrays)") F(tile, "tile(a, reps)") F(squeeze, "squeeze(a)")               \
  F(flatten, "flatten(a)") F(flatten_full, "flatten_full(a, order=\"C\")")                    \
  F(reshape, "reshape(a, shape)")

#define TV_CORE_GROUP2(F, D)                                                                               \
  F(where, "where(condition, x=None, y=None)") F(clip, "clip(a, a_min, a_max)")                    \
  F(unique, "unique(a)")                                                                           \
  F(unique_full, "unique_full(a, return_index=False, return_inverse=False, return_counts=False)") \
  F(resize_zq, "resize_zq(a, new_shape)") F(delete_zq, "delete_zq(a, indices, axis=None)")         \
  F(insert_zq, "insert_zq(a, indices, values, axis=None)") F(sort, "sort(a, axis=...)")            \
  F(argsort, "argsort(a, axis=...)") F(partition, "partition(a, kth, axis=...)")                   \
  F(argpartition, "argpartition(a, kth, axis=...)") F(lexsort, "lexsort(keys)")                    \
  F(sort_complex, "sort_complex(a)") F(extract, "extract(condition, a)")                           \
  F(median, "median(x, axis=None)")                                                                \
  F(average, "average(a, axis=None, weights=None, returned=False)")                                \
  F(percentile, "percentile(x, q, axis=None, keepdims=False)")                                     \
  F(meshgrid, "meshgrid(*args, indexing=\"xy\")") F(histogram, "histogram(a, bins=10, range=None)") \
  F(gradient, "gradient(f)") F(diff, "diff(a, n=1, axis=...)") F(trapz, "trapz(y, dx=1.0)")        \
  F(cross, "cross(a, b)") F(all, "all(a)") F(any, "any(a)") F(nonzero, "nonzero(a)")               \
  D(nonzero_arrs, "nonzero_arrs(a)", "Indices of the non-zero elements, one array per axis.")      \
  D(select_zq, "select_zq(condlist, choicelist, default=0.0)",                                     \
    "Elements chosen from a list of arrays by a list of conditions.")                              \
  D(ix_zq, "ix_zq(args)", "Open mesh of index arrays built from 1-D sequences.")                   \
  D(_arange_arrays, "_arange_arrays(shape)", "Index arrays of a shape, one per axis.")             \
  F(expand_dims, "expand_dims(a, axis)") F(column_stack, "column_stack(arrays)")                   \
  F(roll, "roll(a, shift, axis)") F(rot90, "rot90(a, k)") F(flatnonzero, "flatnonzero(a)")         \
  F(ptp, "ptp(x, axis=None)") F(digitize, "digitize(x, bins)")                                     \
  F(broadcast_to, "broadcast_to(a, shape)") F(searchsorted, "searchsorted(a, v, side=\"left\")")   \
  F(flip, "flip(a, axis=None)") F(split_zq, "split_zq(a, indices_or_sections, axis=0)")            \
  F(cov, "cov(a, rowvar=True)") F(histogram2d_zq, "histogram2d_zq(x, y, bins=10)")                 \
  F(corrcoef_zq, "corrcoef_zq(a)")

#define TV_CORE_GROUP3(F, D)                                                                        \
  F(isnan, "isnan(x)") F(isinf, "isinf(x)") F(isfinite, "isfinite(x)") F(invert, "invert(x)") \
  F(bitwise_and, "bitwise_and(x1, x2)") F(bitwise_or, "bitwise_or(x1, x2)")                 \
  F(bitwise_xor, "bitwise_xor(x1, x2)") F(bitwise_not, "bitwise_not(x)")                    \
  F(left_shift, "left_shift(x1, x2)") F(right_shift, "right_shift(x1, x2)")                 \
  F(maximum, "maximum(x1, x2)") F(minimum, "minimum(x1, x2)")                               \
  F(allclose, "allclose(a, b, rtol, atol)") F(array_equal, "array_equal(a, b)")             \
  F(argwhere, "argwhere(a)") F(count_nonzero, "count_nonzero(a)")

#define TV_CORE_GROUP4(F, D)                                                                              \
  F(logspace, "logspace(start, stop, num, base)") F(geomspace, "geomspace(start, stop, num)")     \
  F(add, "add(x1, x2)") F(subtract, "subtract(x1, x2)") F(multiply, "multiply(x1, x2)")          \
  F(divide, "divide(x1, x2)") F(power, "power(x1, x2)") F(mod_, "mod_(x1, x2)")                  \
  F(greater, "greater(x1, x2)") F(less, "less(x1, x2)") F(equal, "equal(x1, x2)")                \
  F(not_equal, "not_equal(x1, x2)") F(greater_equal, "greater_equal(x1, x2)")                    \
  F(less_equal, "less_equal(x1, x2)") F(logical_and, "logical_and(x1, x2)")                      \
  F(logical_or, "logical_or(x1, x2)") F(logical_xor, "logical_xor(x1, x2)")                      \
  F(isclose, "isclose(a, b, rtol=1e-05, atol=1e-08)")

#define TV_CORE_GROUP5(F, D)                                                                                      \
  F(save_npy, "save_npy(filename, a)") F(load_npy, "load_npy(filename)")                                  \
  F(save_text, "save_text(filename, a, fmt=\"%.18e\", delimiter=\" \")")                                  \
  F(load_text, "load_text(filename, delimiter=None, skiprows=0)")                                        \
  F(bytes_to_floats, "bytes_to_floats(bytes, count=...)") F(savez_npz, "savez_npz(filename, arrays, names)") \
  F(load_npz, "load_npz(filename)") F(polyval_zq, "polyval_zq(coef, x)")                                 \
  F(polyder_zq, "polyder_zq(coef, m=1)") F(polyint_zq, "polyint_zq(coef, m=1, k=0.0)")                   \
  F(polyroots_zq, "polyroots_zq(coef)") F(polyfit_zq, "polyfit_zq(x, y, deg)")                           \
  F(polyadd, "polyadd(a, b)") F(polysub, "polysub(a, b)") F(polymul, "polymul(a, b)")

#define TV_CORE_GROUP6(F, D)                                                                              \
  F(tuple_getitem, "tuple_getitem(a, ranges)") F(getitem_multi, "getitem_multi(a, key, shape)")   \
  F(getitem_scalar, "getitem_scalar(a, indices)")                                                 \
  F(setitem_multi, "setitem_multi(a, key, shape, value)") F(iscomplex_cpx, "iscomplex_cpx(data)") \
  F(argmax_axis, "argmax_axis(a, axis=None)") F(argmin_axis, "argmin_axis(a, axis=None)")         \
  F(binary_repr, "binary_repr(num, width)") F(_format_complex_repr, "_format_complex_repr(arr)")  \
  F(_format_complex_str, "_format_complex_str(arr)") F(_format_int_repr, "_format_int_repr(arr)") \
  F(_format_int_str, "_format_int_str(arr)") F(_format_float_repr, "_format_float_repr(arr)")     \
  F(_format_float_str, "_format_float_str(arr)")                                                  \
  F(_format_int_val_repr, "_format_int_val_repr(arr)") F(_format_int_val_str, "_format_int_val_str(arr)")

#define TV_CORE_GROUP7(F, D)                                                                         \
  F(py_fft_ndarray, "py_fft_ndarray(a)") F(py_ifft_ndarray, "py_ifft_ndarray(a)")            \
  F(py_rfft_ndarray, "py_rfft_ndarray(a)") F(py_irfft_ndarray, "py_irfft_ndarray(a, n)")

#define TV_RANDOM_FUNCTIONS(R, N)                                                                     \
  R(random_seed, "seed", "seed(val)") R(random_rand, "rand", "rand(*args)")                        \
  R(random_randn, "randn", "randn(*args)") R(random_randint, "randint", "randint(low, high, size=None)") \
  R(random_uniform, "uniform", "uniform(low=0.0, high=1.0, size=None)")                            \
  R(random_normal, "normal", "normal(loc=0.0, scale=1.0, size=None)")                              \
  R(random_beta, "beta", "beta(a, b, size=None)")                                                  \
  R(random_gamma, "gamma", "gamma(shape_param, scale=1.0, size=None)")                             \
  R(random_exponential, "exponential", "exponential(scale=1.0, size=None)")                        \
  N(random_get_state, "get_state", "get_state()")

#define TV_LINALG_FUNCTIONS(L)                                                                          \
  L(linalg_dot, "dot", "dot(a, b)", "点积") L(linalg_vdot, "vdot", "vdot(a, b)", "向量点积（展开为一维）") \
  L(linalg_inner, "inner", "inner(a, b)", "内积") L(linalg_matmul, "matmul", "matmul(a, b)", "矩阵乘法") \
  L(linalg_inv, "inv", "inv(a)", "矩阵求逆 (2x2, 3x3)") L(linalg_det, "det", "det(a)", "行列式 (2x2, 3x3)") \
  L(linalg_norm, "norm", "norm(x, ord=None, axis=None)") L(linalg_solve, "solve", "solve(a, b)")    \
  L(linalg_eig, "eig", "eig(a)") L(linalg_eigvals, "eigvals", "eigvals(a)")                         \
  L(linalg_svd, "svd", "svd(a)") L(linalg_qr, "qr", "qr(a)") L(linalg_cholesky, "cholesky", "cholesky(a)") \
  L(linalg_matrix_power, "matrix_power", "matrix_power(a, n)") L(linalg_pinv, "pinv", "pinv(a)")    \
  L(linalg_trace, "trace", "trace(a)") L(linalg_diagonal, "diagonal", "diagonal(a)")                \
  L(linalg_svdvals, "svdvals", "svdvals(a)") L(linalg_eigh, "eigh", "eigh(a)")                      \
  L(linalg_solve_banded, "solve_banded", "solve_banded(lower, upper, ab, b)")

#define TV_NDARRAY_METHODS(M, N)                                                                       \
  M(ndarray_getitem_slice, "__getitem_slice__", "__getitem_slice__($self, py_slice)")              \
  M(ndarray_setitem_slice, "__setitem_slice__", "__setitem_slice__($self, py_slice, value)")       \
  M(ndarray_reshape, "reshape", "reshape($self, shape)") N(ndarray_flatten, "flatten", "flatten($self)") \
  N(ndarray_ravel, "ravel", "ravel($self)") N(ndarray_squeeze, "squeeze", "squeeze($self)")         \
  N(ndarray_copy, "copy", "copy($self)") N(ndarray_tolist, "tolist", "tolist($self)")               \
  M(ndarray_repeat, "repeat", "repeat($self, repeats, axis=None)") M(ndarray_fill, "fill", "fill($self, value)") \
  M(ndarray_astype, "astype", "astype($self, dtype)") M(ndarray_round, "__round__", "__round__($self, ndigits)") \
  M(ndarray_prod, "prod", "prod($self, axis=None)") M(ndarray_cumsum, "cumsum", "cumsum($self, axis=None)") \
  M(ndarray_cumprod, "cumprod", "cumprod($self, axis=None)")                                        \
  M(ndarray_diagonal, "diagonal", "diagonal($self, offset=0, axis1=0, axis2=1)")                    \
  M(ndarray_trace, "trace", "trace($self, offset=0, axis1=0, axis2=1)")                             \
  M(ndarray_item, "item", "item($self, *args)") M(ndarray_take, "take", "take($self, indices, axis)") \
  M(ndarray_put, "put", "put($self, indices, values)") M(ndarray_resize, "resize", "resize($self, new_shape)") \
  M(ndarray_sum, "sum", "sum($self, axis=None)") M(ndarray_mean, "mean", "mean($self, axis=None)")  \
  M(ndarray_std, "std", "std($self, axis=None)") M(ndarray_var, "var", "var($self, axis=None)")     \
  M(ndarray_min, "min", "min($self, axis=None)") M(ndarray_max, "max", "max($self, axis=None)")     \
  N(ndarray_argmin, "argmin", "argmin($self)") N(ndarray_argmax, "argmax", "argmax($self)")         \
  N(ndarray_all, "all", "all($self)") N(ndarray_any, "any", "any($self)")                           \
  N(ndarray_nonzero, "nonzero", "nonzero($self)") M(ndarray_clip, "clip", "clip($self, a_min, a_max)") \
  M(ndarray_sort, "sort", "sort($self, axis=...)") M(ndarray_argsort, "argsort", "argsort($self, axis=...)")

#define TV_NDARRAY_GETTERS(G)                                                                  \
  G(ndarray_get_shape, "shape") G(ndarray_get_ndim, "ndim") G(ndarray_get_size, "size")     \
  G(ndarray_get_dtype, "dtype") G(ndarray_get_flags, "flags") G(ndarray_get_T, "T")

#define TV_GENERATOR_METHODS(M)                                                                         \
  M(generator_random, "random", "random($self, size=None)")                                          \
  M(generator_standard_normal, "standard_normal", "standard_normal($self, size=None)")              \
  M(generator_integers, "integers", "integers($self, low, high=None, size=None, endpoint=False)")   \
  M(generator_choice, "choice", "choice($self, a, size=None, replace=True)")                         \
  M(generator_shuffle, "shuffle", "shuffle($self, a)")                                               \
  M(generator_permutation, "permutation", "permutation($self, a)")                                   \
  M(generator_uniform, "uniform", "uniform($self, low=0.0, high=1.0, size=None)")                    \
  M(generator_normal, "normal", "normal($self, loc=0.0, scale=1.0, size=None)")                      \
  M(generator_beta, "beta", "beta($self, a, b, size=None)")                                          \
  M(generator_gamma, "gamma", "gamma($self, shape_param, scale=1.0, size=None)")                     \
  M(generator_exponential, "exponential", "exponential($self, scale=1.0, size=None)")                \
  M(generator_binomial, "binomial", "binomial($self, n, p, size=None)")                              \
  M(generator_poisson, "poisson", "poisson($self, lam, size=None)")                                  \
  M(generator_weibull, "weibull", "weibull($self, a, scale=1.0, size=None)")                         \
  M(generator_logistic, "logistic", "logistic($self, loc=0.0, scale=1.0, size=None)")                \
  M(generator_cauchy, "cauchy", "cauchy($self, loc=0.0, scale=1.0, size=None)")                      \
  M(generator_laplace, "laplace", "laplace($self, loc=0.0, scale=1.0, size=None)")

#define TV_FLAGS_GETTERS(G)                                                                              \
  G(flags_c_contiguous, "C_CONTIGUOUS") G(flags_f_contiguous, "F_CONTIGUOUS") G(flags_owndata, "OWNDATA") \
  G(flags_writeable, "WRITEABLE") G(flags_aligned, "ALIGNED") G(flags_writebackifcopy, "WRITEBACKIFCOPY") \
  G(flags_updateifcopy, "UPDATEIFCOPY")

// Slots, in order: S(slot id, entry point, return type, parameter types).
#define TV_NDARRAY_SLOTS(S)                                                              \
  S(Py_tp_new, ndarray_new, PyObject*, (PyTypeObject*, PyObject*, PyObject*))            \
  S(Py_tp_repr, ndarray_repr, PyObject*, (PyObject*))                                    \
  S(Py_tp_str, ndarray_str, PyObject*, (PyObject*))                                      \
  S(Py_mp_length, ndarray_len, Py_ssize_t, (PyObject*))                                  \
  S(Py_mp_subscript, ndarray_subscript, PyObject*, (PyObject*, PyObject*))               \
  S(Py_tp_iter, ndarray_iter, PyObject*, (PyObject*))                                    \
  S(Py_nb_negative, ndarray_neg, PyObject*, (PyObject*))                                 \
  S(Py_nb_absolute, ndarray_abs, PyObject*, (PyObject*))                                 \
  S(Py_mp_ass_subscript, ndarray_ass_subscript, int, (PyObject*, PyObject*, PyObject*))  \
  S(Py_nb_add, ndarray_add, PyObject*, (PyObject*, PyObject*))                           \
  S(Py_nb_subtract, ndarray_sub, PyObject*, (PyObject*, PyObject*))                      \
  S(Py_nb_multiply, ndarray_mul, PyObject*, (PyObject*, PyObject*))                      \
  S(Py_nb_true_divide, ndarray_truediv, PyObject*, (PyObject*, PyObject*))               \
  S(Py_nb_power, ndarray_pow, PyObject*, (PyObject*, PyObject*, PyObject*))              \
  S(Py_tp_richcompare, ndarray_richcompare, PyObject*, (PyObject*, PyObject*, int))
#define TV_GENERATOR_SLOTS(S) S(Py_tp_new, generator_new, PyObject*, (PyTypeObject*, PyObject*, PyObject*))
#define TV_FLAGS_SLOTS(S)                                  \
  S(Py_tp_repr, flags_repr, PyObject*, (PyObject*))        \
  S(Py_tp_str, flags_str, PyObject*, (PyObject*))
#define TV_ITER_SLOTS(S)                                   \
  S(Py_tp_iter, iter_iter, PyObject*, (PyObject*))         \
  S(Py_tp_iternext, iter_next, PyObject*, (PyObject*))

#define TV_ENTRY __attribute__((visibility("hidden")))

namespace trevask {

#define TV_DECL_FAST(id) TV_ENTRY PyObject* id(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
#define TV_DECL_NOARG(id) TV_ENTRY PyObject* id(PyObject*, PyObject*);
#define TV_DECL_F(name, sig) TV_DECL_FAST(fn_##name)
#define TV_DECL_D(name, sig, desc) TV_DECL_FAST(fn_##name)
#define TV_DECL_X(id, name, sig, ...) TV_DECL_FAST(id)
#define TV_DECL_N(id, name, sig, ...) TV_DECL_NOARG(id)
#define TV_DECL_G(id, name) TV_ENTRY PyObject* id(PyObject*, void*);
#define TV_DECL_S(slot, id, ret, params) TV_ENTRY ret id params;

TV_CORE_GROUP1(TV_DECL_F, TV_DECL_D)
TV_CORE_GROUP2(TV_DECL_F, TV_DECL_D)
TV_CORE_GROUP3(TV_DECL_F, TV_DECL_D)
TV_CORE_GROUP4(TV_DECL_F, TV_DECL_D)
TV_CORE_GROUP5(TV_DECL_F, TV_DECL_D)
TV_CORE_GROUP6(TV_DECL_F, TV_DECL_D)
TV_CORE_GROUP7(TV_DECL_F, TV_DECL_D)
TV_RANDOM_FUNCTIONS(TV_DECL_X, TV_DECL_N)
TV_LINALG_FUNCTIONS(TV_DECL_X)
TV_NDARRAY_METHODS(TV_DECL_X, TV_DECL_N)
TV_NDARRAY_GETTERS(TV_DECL_G)
TV_GENERATOR_METHODS(TV_DECL_X)
TV_FLAGS_GETTERS(TV_DECL_G)
TV_NDARRAY_SLOTS(TV_DECL_S)
TV_GENERATOR_SLOTS(TV_DECL_S)
TV_FLAGS_SLOTS(TV_DECL_S)
TV_ITER_SLOTS(TV_DECL_S)

#undef TV_DECL_S
#undef TV_DECL_G
#undef TV_DECL_N
#undef TV_DECL_X
#undef TV_DECL_D
#undef TV_DECL_F
#undef TV_DECL_NOARG
#undef TV_DECL_FAST

}  // namespace trevask
