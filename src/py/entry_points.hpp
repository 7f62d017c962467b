// Every entry point of the module, declared once: one list of rows, from
// which the declarations below, the registration tables (registry.cpp) and the
// entry points of the shared forms are made.
//
// A row is F(entry point, "text signature"[, "description"]): the entry
// point's C++ name written out in full, and the text signature interpreters
// show for it (`__text_signature__`). The Python name, the parameters, the
// required count and the defaults are read from that text at compile time
// (signature.hpp) into the entry point's record, `params_of<fn_sum>`. A
// signature without parameters (besides $self) declares an entry point
// `PyObject* (PyObject* self, PyObject*)` (METH_NOARGS), any other one
// `PyObject* (PyObject* self, PyObject* const* args, Py_ssize_t nargs,
// PyObject* kwnames)` (vectorcall with keywords), defined in its file.
//
// T(entry point, "text signature", form, body[, "description"]) declares the
// same, made from a shared form: the entry point is
// `form(params_of<entry point>, self, args, nargs, kwnames, body)`, defined
// by the file that holds the form (see TV_DEFINE_FORM_ENTRIES below). A new
// function of an existing form needs its row and its body, nothing else.
//
// The declarations are hidden and strong: an entry point that is listed but
// not defined, or defined with another signature, fails the link (a shared
// object cannot leave a hidden symbol undefined). Files that define entry
// points include this header, so a mismatched return type fails to compile.
#pragma once

#include <array>
#include <type_traits>

#include "py/ref.hpp"
#include "py/signature.hpp"

// Module functions of _core in seven groups, in the order they are added (that
// of __all__).
#define TV_CORE_CREATION_MATH_REDUCTIONS_SHAPES(F, T)                                                                           \
  F(fn_array, "array(data)") T(fn_zeros, "zeros(shape)", shaped, 0.0) T(fn_ones, "ones(shape)", shaped, 1.0)                    \
  F(fn_eye, "eye(n, m=None, k=0)") F(fn_arange, "arange(start, stop, step=1.0)")                                                \
  F(fn_linspace, "linspace(start, stop, num=50, endpoint=True)") F(fn_full, "full(shape, fill_value)")                          \
  T(fn_empty, "empty(shape)", shaped, 0.0) T(fn_zeros_like, "zeros_like(a)", like, 0.0)                                         \
  T(fn_ones_like, "ones_like(a)", like, 1.0) T(fn_empty_like, "empty_like(a)", like, 0.0)                                       \
  F(fn_full_like, "full_like(a, fill_value)") T(fn_sin, "sin(x)", map_entry, elementwise::sin)                                  \
  T(fn_cos, "cos(x)", map_entry, elementwise::cos) T(fn_tan, "tan(x)", map_entry, elementwise::tan)                             \
  T(fn_sqrt, "sqrt(x)", map_entry, elementwise::sqrt) T(fn_exp, "exp(x)", map_entry, elementwise::exp)                          \
  T(fn_log, "log(x)", map_entry, elementwise::log) T(fn_log10, "log10(x)", map_entry, elementwise::log10)                       \
  T(fn_log2, "log2(x)", map_entry, elementwise::log2) T(fn_log1p, "log1p(x)", map_entry, elementwise::log1p)                    \
  T(fn_abs, "abs(x)", map_entry, elementwise::abs) T(fn_cosh, "cosh(x)", map_entry, elementwise::cosh)                          \
  T(fn_sinh, "sinh(x)", map_entry, elementwise::sinh) T(fn_tanh, "tanh(x)", map_entry, elementwise::tanh)                       \
  T(fn_acosh, "acosh(x)", map_entry, elementwise::acosh) T(fn_asinh, "asinh(x)", map_entry, elementwise::asinh)                 \
  T(fn_atanh, "atanh(x)", map_entry, elementwise::atanh) T(fn_asin, "asin(x)", map_entry, elementwise::asin)                    \
  T(fn_acos, "acos(x)", map_entry, elementwise::acos) T(fn_atan, "atan(x)", map_entry, elementwise::atan)                       \
  T(fn_expm1, "expm1(x)", map_entry, elementwise::expm1) T(fn_floor, "floor(x)", map_entry, elementwise::floor)                 \
  T(fn_ceil, "ceil(x)", map_entry, elementwise::ceil) F(fn_round, "round(x, ndigits)")                                          \
  T(fn_trunc, "trunc(x)", map_entry, elementwise::trunc) T(fn_fix, "fix(x)", map_entry, elementwise::trunc)                     \
  T(fn_square, "square(x)", map_entry, elementwise::square) T(fn_cbrt, "cbrt(x)", map_entry, elementwise::cbrt)                 \
  T(fn_sign, "sign(x)", map_entry, elementwise::sign) T(fn_reciprocal, "reciprocal(x)", map_entry, elementwise::reciprocal)     \
  T(fn_arctan2, "arctan2(y, x)", pair_entry, elementwise::arctan2) T(fn_deg2rad, "deg2rad(x)", map_entry, elementwise::deg2rad) \
  T(fn_rad2deg, "rad2deg(x)", map_entry, elementwise::rad2deg) T(fn_hypot, "hypot(x1, x2)", pair_entry, elementwise::hypot)     \
  T(fn_sinc, "sinc(x)", map_entry, elementwise::sinc) F(fn_heaviside, "heaviside(x, h0)")                                       \
  T(fn_sum, "sum(x, axis=None)", released_axis_fn, reductions::sum)                                                             \
  T(fn_mean, "mean(x, axis=None)", released_axis_fn, reductions::mean)                                                          \
  T(fn_std, "std(x, axis=None)", released_axis_fn, reductions::std_dev)                                                         \
  T(fn_var, "var(x, axis=None)", released_axis_fn, reductions::var)                                                             \
  T(fn_min, "min(x, axis=None)", released_axis_fn, reductions::min)                                                             \
  T(fn_max, "max(x, axis=None)", released_axis_fn, reductions::max)                                                             \
  T(fn_argmin, "argmin(x)", released_position_fn, reductions::argmin_flat)                                                      \
  T(fn_argmax, "argmax(x)", released_position_fn, reductions::argmax_flat)                                                      \
  T(fn_concatenate, "concatenate(arrays, axis)", joined, shape::concatenate)                                                    \
  T(fn_stack, "stack(arrays, axis)", joined, shape::stack) F(fn_transpose, "transpose(a)")                                      \
  F(fn_swapaxes, "swapaxes(a, axis1, axis2)") T(fn_vstack, "vstack(arrays)", joined, shape::vstack)                             \
  T(fn_hstack, "hstack(arrays)", joined, shape::hstack) F(fn_tile, "tile(a, reps)")                                             \
  F(fn_squeeze, "squeeze(a)") F(fn_flatten, "flatten(a)") F(fn_flatten_full, "flatten_full(a, order=\"C\")")                    \
  F(fn_reshape, "reshape(a, shape)")

// Rows here may carry a description as a third F argument, as nonzero_arrs, select_zq, ix_zq and
// _arange_arrays do. TV_DECL_F swallows everything after the signature with its ellipsis, so
// adding or removing a description never changes the declaration. A row may wrap over several
// lines with trailing backslashes, as select_zq does, because the whole group is one macro. Each
// group takes both F and T and is expanded twice: once below to declare every row, and once in
// TV_DEFINE_FORM_ENTRIES to define the T rows.
#define TV_CORE_SELECTION_ORDERING_STATISTICS(F, T)                                                             \
  F(fn_where, "where(condition, x=None, y=None)") F(fn_clip, "clip(a, a_min, a_max)")                           \
  T(fn_unique, "unique(a)", one_array, ordering::unique)                                                        \
  F(fn_unique_full, "unique_full(a, return_index=False, return_inverse=False, return_counts=False)")            \
  F(fn_resize_zq, "resize_zq(a, new_shape)") F(fn_delete_zq, "delete_zq(a, indices, axis=None)")                \
  F(fn_insert_zq, "insert_zq(a, indices, values, axis=None)")                                                   \
  T(fn_sort, "sort(a, axis=...)", sorted_fn, ordering::sort)                                                    \
  T(fn_argsort, "argsort(a, axis=...)", sorted_fn, ordering::argsort)                                           \
  T(fn_partition, "partition(a, kth, axis=...)", partitioned_fn, ordering::partition)                           \
  T(fn_argpartition, "argpartition(a, kth, axis=...)", partitioned_fn, ordering::argpartition)                  \
  F(fn_lexsort, "lexsort(keys)")                                                                                \
  T(fn_sort_complex, "sort_complex(a)", one_array, ordering::sort_complex)                                      \
  F(fn_extract, "extract(condition, a)")                                                                        \
  F(fn_median, "median(x, axis=None)") F(fn_average, "average(a, axis=None, weights=None, returned=False)")     \
  F(fn_percentile, "percentile(x, q, axis=None, keepdims=False)")                                               \
  F(fn_meshgrid, "meshgrid(*args, indexing=\"xy\")") F(fn_histogram, "histogram(a, bins=10, range=None)")       \
  F(fn_gradient, "gradient(f)") F(fn_diff, "diff(a, n=1, axis=...)") F(fn_trapz, "trapz(y, dx=1.0)")            \
  T(fn_cross, "cross(a, b)", two_arrays, linalg::cross)                                                         \
  T(fn_all, "all(a)", truth_fn, reductions::all_nonzero)                                                        \
  T(fn_any, "any(a)", truth_fn, reductions::any_nonzero) F(fn_nonzero, "nonzero(a)")                            \
  F(fn_nonzero_arrs, "nonzero_arrs(a)", "Indices of the non-zero elements, one array per axis.")                \
  F(fn_select_zq, "select_zq(condlist, choicelist, default=0.0)",                                               \
    "Elements chosen from a list of arrays by a list of conditions.")                                           \
  F(fn_ix_zq, "ix_zq(args)", "Open mesh of index arrays built from 1-D sequences.")                             \
  F(fn__arange_arrays, "_arange_arrays(shape)", "Index arrays of a shape, one per axis.")                       \
  F(fn_expand_dims, "expand_dims(a, axis)")                                                                     \
  T(fn_column_stack, "column_stack(arrays)", joined, shape::column_stack)                                       \
  F(fn_roll, "roll(a, shift, axis)") F(fn_rot90, "rot90(a, k)") F(fn_flatnonzero, "flatnonzero(a)")             \
  T(fn_ptp, "ptp(x, axis=None)", held_axis_fn, reductions::ptp) F(fn_digitize, "digitize(x, bins)")             \
  F(fn_broadcast_to, "broadcast_to(a, shape)") F(fn_searchsorted, "searchsorted(a, v, side=\"left\")")          \
  F(fn_flip, "flip(a, axis=None)") F(fn_split_zq, "split_zq(a, indices_or_sections, axis=0)")                   \
  F(fn_cov, "cov(a, rowvar=True)") F(fn_histogram2d_zq, "histogram2d_zq(x, y, bins=10)")                        \
  T(fn_corrcoef_zq, "corrcoef_zq(a)", one_array, statistics::corrcoef)

// Each map_entry row in this group has a one-parameter signature and each pair_entry row a
// two-parameter one. The same holds for arctan2(y, x) and hypot(x1, x2) elsewhere, so a new
// elementwise row should follow the same pairing. The form gets the parsed record through
// params_of, not the arity of the body.
#define TV_CORE_TESTS_BITWISE_EXTREMES(F, T)                                                                                \
  T(fn_isnan, "isnan(x)", map_entry, elementwise::isnan) T(fn_isinf, "isinf(x)", map_entry, elementwise::isinf)             \
  T(fn_isfinite, "isfinite(x)", map_entry, elementwise::isfinite) T(fn_invert, "invert(x)", map_entry, elementwise::invert) \
  T(fn_bitwise_and, "bitwise_and(x1, x2)", pair_entry, elementwise::bitwise_and)                                            \
  T(fn_bitwise_or, "bitwise_or(x1, x2)", pair_entry, elementwise::bitwise_or)                                               \
  T(fn_bitwise_xor, "bitwise_xor(x1, x2)", pair_entry, elementwise::bitwise_xor)                                            \
  T(fn_bitwise_not, "bitwise_not(x)", map_entry, elementwise::bitwise_not)                                                  \
  T(fn_left_shift, "left_shift(x1, x2)", pair_entry, elementwise::left_shift)                                               \
  T(fn_right_shift, "right_shift(x1, x2)", pair_entry, elementwise::right_shift)                                            \
  T(fn_maximum, "maximum(x1, x2)", pair_entry, elementwise::maximum)                                                        \
  T(fn_minimum, "minimum(x1, x2)", pair_entry, elementwise::minimum) F(fn_allclose, "allclose(a, b, rtol, atol)")           \
  F(fn_array_equal, "array_equal(a, b)") F(fn_argwhere, "argwhere(a)") F(fn_count_nonzero, "count_nonzero(a)")

// The Python name is read from the signature text, not from the C++ identifier: fn_mod_ takes its
// name from the text "mod_(x1, x2)". Two rows may also share a body under different names, as
// fn_trunc and fn_fix both pass elementwise::trunc. Defaults such as rtol=1e-05 sit in the text
// and reach the record only through signature::read.
#define TV_CORE_SPACES_ARITHMETIC_COMPARISONS(F, T)                                                                            \
  F(fn_logspace, "logspace(start, stop, num, base)") F(fn_geomspace, "geomspace(start, stop, num)")                            \
  T(fn_add, "add(x1, x2)", pair_entry, elementwise::add) T(fn_subtract, "subtract(x1, x2)", pair_entry, elementwise::subtract) \
  T(fn_multiply, "multiply(x1, x2)", pair_entry, elementwise::multiply)                                                        \
  T(fn_divide, "divide(x1, x2)", pair_entry, elementwise::divide) T(fn_power, "power(x1, x2)", pair_entry, elementwise::power) \
  T(fn_mod_, "mod_(x1, x2)", pair_entry, elementwise::mod_) T(fn_greater, "greater(x1, x2)", pair_entry, elementwise::greater) \
  T(fn_less, "less(x1, x2)", pair_entry, elementwise::less) T(fn_equal, "equal(x1, x2)", pair_entry, elementwise::equal)       \
  T(fn_not_equal, "not_equal(x1, x2)", pair_entry, elementwise::not_equal)                                                     \
  T(fn_greater_equal, "greater_equal(x1, x2)", pair_entry, elementwise::greater_equal)                                         \
  T(fn_less_equal, "less_equal(x1, x2)", pair_entry, elementwise::less_equal)                                                  \
  T(fn_logical_and, "logical_and(x1, x2)", pair_entry, elementwise::logical_and)                                               \
  T(fn_logical_or, "logical_or(x1, x2)", pair_entry, elementwise::logical_or)                                                  \
  T(fn_logical_xor, "logical_xor(x1, x2)", pair_entry, elementwise::logical_xor)                                               \
  F(fn_isclose, "isclose(a, b, rtol=1e-05, atol=1e-08)")

// Quotes inside a signature are escaped so that the row stays one C string literal. Each \" leaves
// a single character in the text, so fmt=\"%.18e\" reads as fmt="%.18e". sizeof(sig), used for the
// name buffer in TV_DECLARED, counts those unescaped characters plus the terminator.
#define TV_CORE_FILES_POLYNOMIALS(F, T)                                                                            \
  F(fn_save_npy, "save_npy(filename, a)") F(fn_load_npy, "load_npy(filename)")                                     \
  F(fn_save_text, "save_text(filename, a, fmt=\"%.18e\", delimiter=\" \")")                                        \
  F(fn_load_text, "load_text(filename, delimiter=None, skiprows=0)")                                               \
  F(fn_bytes_to_floats, "bytes_to_floats(bytes, count=...)") F(fn_savez_npz, "savez_npz(filename, arrays, names)") \
  F(fn_load_npz, "load_npz(filename)") T(fn_polyval_zq, "polyval_zq(coef, x)", two_arrays, linalg::polyval)        \
  F(fn_polyder_zq, "polyder_zq(coef, m=1)") F(fn_polyint_zq, "polyint_zq(coef, m=1, k=0.0)")                       \
  T(fn_polyroots_zq, "polyroots_zq(coef)", one_array, linalg::polyroots) F(fn_polyfit_zq, "polyfit_zq(x, y, deg)") \
  T(fn_polyadd, "polyadd(a, b)", two_arrays, linalg::polyadd)                                                      \
  T(fn_polysub, "polysub(a, b)", two_arrays, linalg::polysub)                                                      \
  T(fn_polymul, "polymul(a, b)", two_arrays, linalg::polymul)

// A T row's body need not be callable: any single expression the form accepts as its last argument
// works. The format rows pass enumerators of format::ElementStyle, so one form serves four element
// styles, and format_repr and format_str each get one row per style. Names beginning with an
// underscore, such as _format_int_repr, are read from the text unchanged.
#define TV_CORE_ITEMS_TEXTS(F, T)                                                                               \
  F(fn_tuple_getitem, "tuple_getitem(a, ranges)") F(fn_getitem_multi, "getitem_multi(a, key, shape)")           \
  F(fn_getitem_scalar, "getitem_scalar(a, indices)") F(fn_setitem_multi, "setitem_multi(a, key, shape, value)") \
  F(fn_iscomplex_cpx, "iscomplex_cpx(data)")                                                                    \
  T(fn_argmax_axis, "argmax_axis(a, axis=None)", position_axis_fn, reductions::argmax_axis)                     \
  T(fn_argmin_axis, "argmin_axis(a, axis=None)", position_axis_fn, reductions::argmin_axis)                     \
  F(fn_binary_repr, "binary_repr(num, width)")                                                                  \
  T(fn__format_complex_repr, "_format_complex_repr(arr)", format_repr, format::ElementStyle::Complex)                   \
  T(fn__format_complex_str, "_format_complex_str(arr)", format_str, format::ElementStyle::Complex)                      \
  T(fn__format_int_repr, "_format_int_repr(arr)", format_repr, format::ElementStyle::Int)                               \
  T(fn__format_int_str, "_format_int_str(arr)", format_str, format::ElementStyle::Int)                                  \
  T(fn__format_float_repr, "_format_float_repr(arr)", format_repr, format::ElementStyle::Float)                         \
  T(fn__format_float_str, "_format_float_str(arr)", format_str, format::ElementStyle::Float)                            \
  T(fn__format_int_val_repr, "_format_int_val_repr(arr)", format_repr, format::ElementStyle::IntVal)                    \
  T(fn__format_int_val_str, "_format_int_val_str(arr)", format_str, format::ElementStyle::IntVal)

// fn_py_irfft_ndarray is an F row, so its definition is written out by hand in its file and no
// form's expansion produces it. The other three rows differ only in the fft body they hand to
// transform_entry.
#define TV_CORE_FOURIER_TRANSFORMS(F, T)                                          \
  T(fn_py_fft_ndarray, "py_fft_ndarray(a)", transform_entry, fft::forward)        \
  T(fn_py_ifft_ndarray, "py_ifft_ndarray(a)", transform_entry, fft::inverse)      \
  T(fn_py_rfft_ndarray, "py_rfft_ndarray(a)", transform_entry, fft::forward_half) \
  F(fn_py_irfft_ndarray, "py_irfft_ndarray(a, n)")

// The submodules random (its class Generator is added after these) and linalg.
#define TV_RANDOM_FUNCTIONS(F, T)                                                                              \
  F(random_seed, "seed(val)") T(random_rand, "rand(*args)", dims_fill, random::rand)                           \
  T(random_randn, "randn(*args)", dims_fill, random::randn) F(random_randint, "randint(low, high, size=None)") \
  T(random_uniform, "uniform(low=0.0, high=1.0, size=None)", float_fill, random::uniform)                      \
  T(random_normal, "normal(loc=0.0, scale=1.0, size=None)", float_fill, random::normal)                        \
  T(random_beta, "beta(a, b, size=None)", float_fill, random::beta)                                            \
  T(random_gamma, "gamma(shape_param, scale=1.0, size=None)", float_fill, random::gamma)                       \
  T(random_exponential, "exponential(scale=1.0, size=None)", float_fill, random::exponential)                  \
  F(random_get_state, "get_state()")

// Linalg rows put the description as a fifth T argument (fourth for F). In this header both
// TV_DECL_F and TV_FORM_ROW drop it through their ellipses, so it reaches only expansions whose
// macros read it. The description text is copied through as written.
#define TV_LINALG_FUNCTIONS(F, T)                                                                                \
  T(linalg_dot, "dot(a, b)", lock_free_product, linalg::dot, "点积")                                             \
  T(linalg_vdot, "vdot(a, b)", lock_free_product, linalg::vdot, "向量点积（展开为一维）")                        \
  T(linalg_inner, "inner(a, b)", lock_free_product, linalg::inner, "内积")                                       \
  T(linalg_matmul, "matmul(a, b)", lock_free_product, linalg::matmul, "矩阵乘法")                                \
  T(linalg_inv, "inv(a)", one_array, linalg::inv, "矩阵求逆 (2x2, 3x3)")                                         \
  T(linalg_det, "det(a)", one_array, linalg::det, "行列式 (2x2, 3x3)")                                           \
  F(linalg_norm, "norm(x, ord=None, axis=None)") T(linalg_solve, "solve(a, b)", two_arrays, linalg::solve)       \
  T(linalg_eig, "eig(a)", one_array, linalg::eig) T(linalg_eigvals, "eigvals(a)", one_array, linalg::eigvals)    \
  T(linalg_svd, "svd(a)", one_array, linalg::svd) T(linalg_qr, "qr(a)", one_array, linalg::qr)                   \
  T(linalg_cholesky, "cholesky(a)", one_array, linalg::cholesky) F(linalg_matrix_power, "matrix_power(a, n)")    \
  T(linalg_pinv, "pinv(a)", one_array, linalg::pinv) T(linalg_trace, "trace(a)", one_array, linalg::trace)       \
  T(linalg_diagonal, "diagonal(a)", one_array, linalg::diagonal)                                                 \
  T(linalg_svdvals, "svdvals(a)", one_array, linalg::svdvals) T(linalg_eigh, "eigh(a)", one_array, linalg::eigh) \
  F(linalg_solve_banded, "solve_banded(lower, upper, ab, b)")

// Methods of ndarray and of Generator, in their item tables' order.
#define TV_NDARRAY_METHODS(F, T)                                                                                         \
  F(ndarray_getitem_slice, "__getitem_slice__($self, py_slice)")                                                         \
  F(ndarray_setitem_slice, "__setitem_slice__($self, py_slice, value)")                                                  \
  F(ndarray_reshape, "reshape($self, shape)") F(ndarray_flatten, "flatten($self)")                                       \
  F(ndarray_ravel, "ravel($self)") F(ndarray_squeeze, "squeeze($self)") F(ndarray_copy, "copy($self)")                   \
  F(ndarray_tolist, "tolist($self)") F(ndarray_repeat, "repeat($self, repeats, axis=None)")                              \
  F(ndarray_fill, "fill($self, value)") F(ndarray_astype, "astype($self, dtype)")                                        \
  F(ndarray_round, "__round__($self, ndigits)") T(ndarray_prod, "prod($self, axis=None)", axis_method, reductions::prod) \
  T(ndarray_cumsum, "cumsum($self, axis=None)", axis_method, reductions::cumsum)                                         \
  T(ndarray_cumprod, "cumprod($self, axis=None)", axis_method, reductions::cumprod)                                      \
  T(ndarray_diagonal, "diagonal($self, offset=0, axis1=0, axis2=1)", diagonal_method, shape::diagonal)                   \
  T(ndarray_trace, "trace($self, offset=0, axis1=0, axis2=1)", diagonal_method, shape::trace)                            \
  F(ndarray_item, "item($self, *args)")                                                                                  \
  F(ndarray_take, "take($self, indices, axis)") F(ndarray_put, "put($self, indices, values)")                            \
  F(ndarray_resize, "resize($self, new_shape)") T(ndarray_sum, "sum($self, axis=None)", axis_method, reductions::sum)    \
  T(ndarray_mean, "mean($self, axis=None)", axis_method, reductions::mean)                                               \
  T(ndarray_std, "std($self, axis=None)", axis_method, reductions::std_dev)                                              \
  T(ndarray_var, "var($self, axis=None)", axis_method, reductions::var)                                                  \
  T(ndarray_min, "min($self, axis=None)", axis_method, reductions::min)                                                  \
  T(ndarray_max, "max($self, axis=None)", axis_method, reductions::max) F(ndarray_argmin, "argmin($self)")               \
  F(ndarray_argmax, "argmax($self)") F(ndarray_all, "all($self)") F(ndarray_any, "any($self)")                           \
  F(ndarray_nonzero, "nonzero($self)") F(ndarray_clip, "clip($self, a_min, a_max)")                                      \
  T(ndarray_sort, "sort($self, axis=...)", sorted_method, ordering::sort)                                                \
  T(ndarray_argsort, "argsort($self, axis=...)", sorted_method, ordering::argsort)

// Every row here has at least one parameter besides $self, so each entry point takes the
// vectorcall-with-keywords form, as a T row must. The bodies are pointers to member functions of
// random::Generator, passed by value to generator_fill or generator_sequential. The module-level
// counterparts in TV_RANDOM_FUNCTIONS use other forms (float_fill, dims_fill) with free functions,
// so a distribution added to both places needs a body of each kind.
#define TV_GENERATOR_METHODS(F, T)                                                                                  \
  T(generator_random, "random($self, size=None)", generator_fill, &random::Generator::random)                       \
  T(generator_standard_normal, "standard_normal($self, size=None)", generator_fill,                                 \
    &random::Generator::standard_normal)                                                                            \
  F(generator_integers, "integers($self, low, high=None, size=None, endpoint=False)")                               \
  F(generator_choice, "choice($self, a, size=None, replace=True)") F(generator_shuffle, "shuffle($self, a)")        \
  F(generator_permutation, "permutation($self, a)")                                                                 \
  T(generator_uniform, "uniform($self, low=0.0, high=1.0, size=None)", generator_fill, &random::Generator::uniform) \
  T(generator_normal, "normal($self, loc=0.0, scale=1.0, size=None)", generator_fill, &random::Generator::normal)   \
  T(generator_beta, "beta($self, a, b, size=None)", generator_fill, &random::Generator::beta)                       \
  T(generator_gamma, "gamma($self, shape_param, scale=1.0, size=None)", generator_fill, &random::Generator::gamma)  \
  T(generator_exponential, "exponential($self, scale=1.0, size=None)", generator_fill,                              \
    &random::Generator::exponential)                                                                                \
  F(generator_binomial, "binomial($self, n, p, size=None)")                                                         \
  T(generator_poisson, "poisson($self, lam, size=None)", generator_sequential, &random::Generator::poisson)         \
  T(generator_weibull, "weibull($self, a, scale=1.0, size=None)", generator_fill, &random::Generator::weibull)      \
  T(generator_logistic, "logistic($self, loc=0.0, scale=1.0, size=None)", generator_sequential,                     \
    &random::Generator::logistic)                                                                                   \
  T(generator_cauchy, "cauchy($self, loc=0.0, scale=1.0, size=None)", generator_fill, &random::Generator::cauchy)   \
  T(generator_laplace, "laplace($self, loc=0.0, scale=1.0, size=None)", generator_sequential,                       \
    &random::Generator::laplace)

// Constructors: C(entry point, "text signature"[, "description"]), the
// signature and description being the class's (its record is that of
// `<class>.__new__`).
#define TV_NDARRAY_CONSTRUCTOR(C) C(ndarray_new, "ndarray(data)", "An n-dimensional array of 64-bit floats.")
// C rows have no body and no form. The description is optional because TV_DECL_C takes it through
// an ellipsis; Generator gives none.
#define TV_GENERATOR_CONSTRUCTOR(C) C(generator_new, "Generator(seed)")

// Attributes: G(entry point, "name").
#define TV_NDARRAY_GETTERS(G)                                                                  \
  G(ndarray_get_shape, "shape") G(ndarray_get_ndim, "ndim") G(ndarray_get_size, "size")     \
  G(ndarray_get_dtype, "dtype") G(ndarray_get_flags, "flags") G(ndarray_get_T, "T")

// G rows have no signature, so no Declared specialization or params_of record exists for a getter.
// The string is only the attribute name. Each getter is declared with the (PyObject*, void*) shape
// of a CPython getter, the void* being the closure pointer of its getset entry.
#define TV_FLAGS_GETTERS(G)                                                                              \
  G(flags_c_contiguous, "C_CONTIGUOUS") G(flags_f_contiguous, "F_CONTIGUOUS") G(flags_owndata, "OWNDATA") \
  G(flags_writeable, "WRITEABLE") G(flags_aligned, "ALIGNED") G(flags_writebackifcopy, "WRITEBACKIFCOPY") \
  G(flags_updateifcopy, "UPDATEIFCOPY")

// Slots, in order (after a class's constructor): S(slot id, entry point,
// return type, parameter types).
#define TV_NDARRAY_SLOTS(S)                                                              \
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
// S rows list their slot id first. TV_DECL_S ignores that id and declares only the entry point,
// from the return type and the parenthesized parameter list.
#define TV_FLAGS_SLOTS(S)                                  \
  S(Py_tp_repr, flags_repr, PyObject*, (PyObject*))        \
  S(Py_tp_str, flags_str, PyObject*, (PyObject*))
// iter_iter and iter_next are the two slots that make a type usable as a Python iterator. Both
// take the iterator object and return a new object.
#define TV_ITER_SLOTS(S)                                   \
  S(Py_tp_iter, iter_iter, PyObject*, (PyObject*))         \
  S(Py_tp_iternext, iter_next, PyObject*, (PyObject*))

// GNU attribute syntax, accepted by GCC and Clang, that keeps each entry point out of the shared
// object's exported symbol table while still linking across the module's own files.
#define TV_ENTRY __attribute__((visibility("hidden")))

namespace trevask {

// The two forms of a listed function or method.
using ArgumentsEntry = PyObject*(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
using NoArgumentsEntry = PyObject*(PyObject* self, PyObject* unused);
// Because the alias names a function type, `EntryFunction<true> id;` at namespace scope declares a
// function, not a variable. This lets TV_DECLARE pick the parameter list from the signature text
// at compile time. For example, "flatten($self)" gives the two-pointer NoArgumentsEntry, and
// "sum(x, axis=None)" gives ArgumentsEntry.
template <bool TakesArguments>
using EntryFunction = std::conditional_t<TakesArguments, ArgumentsEntry, NoArgumentsEntry>;

// What an entry point's row declares: its name text and parameter record.
template <auto Entry>
struct Declared;
// The primary Declared template is only declared, never defined. Using params_of on an entry point
// without a row therefore fails to compile, because the incomplete type has no params member. The
// result is a reference to the specialization's static member, so no copy of the record is made.
template <auto Entry>
inline constexpr const Params& params_of = Declared<Entry>::params;

// The entry point's name, as a non-type template argument, decays to a function pointer, so each
// row gets its own specialization. A repeated id would redefine the specialization and fail to
// compile. text is sized sizeof(sig): for "mod_(x1, x2)", 12 characters plus the terminator give
// 13. text must be declared before params, because a static member's initializer can only use
// members declared above it. text.data() points into static storage, so it stays valid for as long
// as params does.
#define TV_DECLARED(id, sig, cls, constructor)                                            \
  template <>                                                                             \
  struct Declared<id> {                                                                   \
    static constexpr std::array<char, sizeof(sig)> text = signature::name_text(sig);      \
    static constexpr Params params = signature::read(sig, text.data(), cls, constructor); \
  };
// Declares the entry point with the function type chosen from the text, then its record. cls names
// the class for methods and is nullptr for module functions. constructor is false for every row
// declared here.
#define TV_DECLARE(id, sig, cls)                              \
  TV_ENTRY EntryFunction<signature::takes_arguments(sig)> id; \
  TV_DECLARED(id, sig, cls, false)
// (A T row's form, body and description follow its signature.)
#define TV_DECL_F(id, sig, ...) TV_DECLARE(id, sig, nullptr)
// Rows of TV_NDARRAY_METHODS pass the class name "ndarray" to signature::read. F and T rows alike
// are declared here, since the form, body and description are dropped.
#define TV_DECL_NDARRAY_F(id, sig, ...) TV_DECLARE(id, sig, "ndarray")
// Same as above for Generator methods; the class name given to signature::read is "Generator".
#define TV_DECL_GENERATOR_F(id, sig, ...) TV_DECLARE(id, sig, "Generator")
// Constructors take the newfunc shape CPython calls for tp_new (the type, a tuple of positional
// arguments and a dict of keywords), not vectorcall. Their record is read with no class and with
// constructor set to true.
#define TV_DECL_C(id, sig, ...)                               \
  TV_ENTRY PyObject* id(PyTypeObject*, PyObject*, PyObject*); \
  TV_DECLARED(id, sig, nullptr, true)
// Getters get a declaration only: no record, and the name argument is not used here.
#define TV_DECL_G(id, name) TV_ENTRY PyObject* id(PyObject*, void*);
// params is the parenthesized list from the row, pasted right after the id to form the declarator.
// For example, S(Py_mp_length, ndarray_len, Py_ssize_t, (PyObject*)) becomes `TV_ENTRY Py_ssize_t
// ndarray_len (PyObject*);`.
#define TV_DECL_S(slot, id, ret, params) TV_ENTRY ret id params;

// T rows are declared by the same macro as F rows, because TV_DECL_F ignores everything after the
// signature. Declaration does not depend on where a row is defined. These expansions sit inside
// namespace trevask, after the primary Declared template, as the specializations require. A new
// group macro must be expanded both here and in TV_DEFINE_FORM_ENTRIES.
TV_CORE_CREATION_MATH_REDUCTIONS_SHAPES(TV_DECL_F, TV_DECL_F)
TV_CORE_SELECTION_ORDERING_STATISTICS(TV_DECL_F, TV_DECL_F)
TV_CORE_TESTS_BITWISE_EXTREMES(TV_DECL_F, TV_DECL_F)
TV_CORE_SPACES_ARITHMETIC_COMPARISONS(TV_DECL_F, TV_DECL_F)
TV_CORE_FILES_POLYNOMIALS(TV_DECL_F, TV_DECL_F)
TV_CORE_ITEMS_TEXTS(TV_DECL_F, TV_DECL_F)
TV_CORE_FOURIER_TRANSFORMS(TV_DECL_F, TV_DECL_F)
TV_RANDOM_FUNCTIONS(TV_DECL_F, TV_DECL_F)
TV_LINALG_FUNCTIONS(TV_DECL_F, TV_DECL_F)
TV_NDARRAY_METHODS(TV_DECL_NDARRAY_F, TV_DECL_NDARRAY_F)
TV_GENERATOR_METHODS(TV_DECL_GENERATOR_F, TV_DECL_GENERATOR_F)
TV_NDARRAY_CONSTRUCTOR(TV_DECL_C)
TV_GENERATOR_CONSTRUCTOR(TV_DECL_C)
TV_NDARRAY_GETTERS(TV_DECL_G)
TV_FLAGS_GETTERS(TV_DECL_G)
TV_NDARRAY_SLOTS(TV_DECL_S)
TV_FLAGS_SLOTS(TV_DECL_S)
TV_ITER_SLOTS(TV_DECL_S)

#undef TV_DECL_S
#undef TV_DECL_G
#undef TV_DECL_C
#undef TV_DECL_GENERATOR_F
#undef TV_DECL_NDARRAY_F
#undef TV_DECL_F
#undef TV_DECLARE
#undef TV_DECLARED

}  // namespace trevask

// The entry points of the T rows. Every form is a function (or function
// template) of one file; that file redefines the form's macro below to
// TV_DEFINE_ENTRY and then expands TV_DEFINE_FORM_ENTRIES() in namespace
// trevask, which defines the entry points of its forms' rows. Elsewhere a
// form's rows define nothing.
#define TV_FORM_map_entry(...)             // elementwise.cpp
// Each of these defaults expands to nothing, which makes a T row define nothing in files that do
// not own its form. The owning file must #undef the macro before redefining it to TV_DEFINE_ENTRY,
// because redefining a macro with a different replacement list is ill-formed.
#define TV_FORM_pair_entry(...)            // elementwise.cpp
// reductions.cpp owns the most forms here (six), so its single TV_DEFINE_FORM_ENTRIES() expansion
// defines the entry points of all six forms' rows at once.
#define TV_FORM_released_axis_fn(...)      // reductions.cpp
#define TV_FORM_held_axis_fn(...)          // reductions.cpp
#define TV_FORM_released_position_fn(...)  // reductions.cpp
#define TV_FORM_position_axis_fn(...)      // reductions.cpp
#define TV_FORM_truth_fn(...)              // reductions.cpp
#define TV_FORM_axis_method(...)           // reductions.cpp
// sorted_fn and sorted_method are separate forms: the first serves module rows whose first
// parameter is the array, the second serves ndarray rows whose first parameter is $self.
#define TV_FORM_sorted_fn(...)             // ordering.cpp
#define TV_FORM_sorted_method(...)         // ordering.cpp
#define TV_FORM_partitioned_fn(...)        // ordering.cpp
// If two files redefined the same form macro, each would emit the same entry points, and the link
// would fail with duplicate definitions. Each form therefore belongs to exactly one file.
#define TV_FORM_lock_free_product(...)     // linalg.cpp
#define TV_FORM_two_arrays(...)            // linalg.cpp
#define TV_FORM_one_array(...)             // linalg.cpp
#define TV_FORM_transform_entry(...)       // fft.cpp
#define TV_FORM_format_str(...)            // format.cpp
#define TV_FORM_format_repr(...)           // format.cpp
#define TV_FORM_shaped(...)                // creation.cpp
#define TV_FORM_like(...)                  // creation.cpp
#define TV_FORM_joined(...)                // shape.cpp
#define TV_FORM_diagonal_method(...)       // shape.cpp
#define TV_FORM_dims_fill(...)             // random.cpp
#define TV_FORM_float_fill(...)            // random.cpp
#define TV_FORM_generator_fill(...)        // generator.cpp
// Any form named in a T row needs a default macro in this list. Without one, TV_FORM_ROW pastes
// the name of an undefined macro, which is left as a call expression at namespace scope and fails
// to compile in every file that expands TV_DEFINE_FORM_ENTRIES.
#define TV_FORM_generator_sequential(...)  // generator.cpp

// Example: T(fn_sin, "sin(x)", map_entry, elementwise::sin), in elementwise.cpp, becomes
// `PyObject* fn_sin(...) { return map_entry(params_of<fn_sin>, self, args, nargs, kwnames,
// elementwise::sin); }`. The definition always has the ArgumentsEntry parameters. A T row whose
// text has no parameters besides $self would be declared as NoArgumentsEntry, and this definition
// would then be a different overload, leaving the declared one undefined.
#define TV_DEFINE_ENTRY(id, form, body)                                                     \
  PyObject* id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
    return form(params_of<id>, self, args, nargs, kwnames, body);                            \
  }
// F rows are dropped here because their entry points are defined by hand in their own files.
#define TV_WRITTEN_OUT(...)
// The trailing ellipsis swallows the optional description. body must reach the form as one macro
// argument: an expression with an unparenthesized top-level comma, such as a template argument
// list with two entries, would split into extra arguments and end up in the ellipsis. For example,
// T(fn_zeros, "zeros(shape)", shaped, 0.0) becomes TV_FORM_shaped(fn_zeros, shaped, 0.0).
#define TV_FORM_ROW(id, sig, form, body, ...) TV_FORM_##form(id, form, body)
// Every file that owns a form expands all groups, not just its own rows. Only rows whose TV_FORM_
// macro that file has redefined produce definitions, so a new T row of an existing form is picked
// up without touching the form's file list. Constructors, getters and slots have no forms and do
// not appear here.
#define TV_DEFINE_FORM_ENTRIES()                                       \
  TV_CORE_CREATION_MATH_REDUCTIONS_SHAPES(TV_WRITTEN_OUT, TV_FORM_ROW) \
  TV_CORE_SELECTION_ORDERING_STATISTICS(TV_WRITTEN_OUT, TV_FORM_ROW)   \
  TV_CORE_TESTS_BITWISE_EXTREMES(TV_WRITTEN_OUT, TV_FORM_ROW)          \
  TV_CORE_SPACES_ARITHMETIC_COMPARISONS(TV_WRITTEN_OUT, TV_FORM_ROW)   \
  TV_CORE_FILES_POLYNOMIALS(TV_WRITTEN_OUT, TV_FORM_ROW)               \
  TV_CORE_ITEMS_TEXTS(TV_WRITTEN_OUT, TV_FORM_ROW)                     \
  TV_CORE_FOURIER_TRANSFORMS(TV_WRITTEN_OUT, TV_FORM_ROW)              \
  TV_RANDOM_FUNCTIONS(TV_WRITTEN_OUT, TV_FORM_ROW)                     \
  TV_LINALG_FUNCTIONS(TV_WRITTEN_OUT, TV_FORM_ROW)                     \
  TV_NDARRAY_METHODS(TV_WRITTEN_OUT, TV_FORM_ROW)                      \
  TV_GENERATOR_METHODS(TV_WRITTEN_OUT, TV_FORM_ROW)
