"""trevask: n-dimensional float64 arrays and numerical routines.

The compiled core lives in :mod:`trevask._core`.
"""
