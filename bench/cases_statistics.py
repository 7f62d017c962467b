# Statistics: order statistics, averages, histograms, covariance, differences;
# partitions of many lanes.


# Values spread over [0, 1) made by element-wise maps, which give the same
# bits at every thread count (a generator's sized fill depends on it), so
# bench/threads.py can compare the results of its two runs.
def spread(var, n, k=12.9898):
    return f"{var} = c.sin(c.arange(0.0, {n}, 1.0) * {k}) * 43758.5453; {var} = {var} - c.floor({var})"


V4 = spread("a", "10**4")
V6 = spread("a", "10**6")
V7 = spread("a", "10**7")
V6W = V6 + "; " + spread("w", "10**6", 78.233)
# a few thousand distinct values: ties and zeros of both signs are common
V6Z = V6 + "; a = c.floor((a - 0.5) * 4096)"
M = V6 + "; a = c.reshape(a, (1000, 1000))"
COV = V6 + "; a = c.reshape(a, (100, 10**4))"

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("median(a)", 3, "a = c.array([3.0, 1.0, 2.0])", "c.median(a)", MAIN),
    ("median(a)", 10**6, V6, "c.median(a)", MAIN),
    ("median(a) many ties", 10**6, V6Z, "c.median(a)"),
    ("percentile(a, 37.5)", 10**6, V6, "c.percentile(a, 37.5)", MAIN),
    ("median(a, axis=0) (1000x1000)", 10**6, M, "c.median(a, axis=0)", MAIN),
    ("median(a, axis=1) (1000x1000)", 10**6, M, "c.median(a, axis=1)", MAIN),
    ("median(a, axis=0) (100x100)", 10**4, V4 + "; a = c.reshape(a, (100, 100))", "c.median(a, axis=0)"),
    ("average(a)", 3, "a = c.array([1.0, 2.0, 3.0])", "c.average(a)", MAIN),
    ("average(a, weights=w)", 10**6, V6W, "c.average(a, weights=w)", MAIN),
    ("average(a, axis=1) (1000x1000)", 10**6, M, "c.average(a, axis=1)", MAIN),
    ("average(a, axis=0) (1000x1000)", 10**6, M, "c.average(a, axis=0)"),
    ("histogram(a, bins=100)", 10**4, V4, "c.histogram(a, bins=100)", MAIN),
    ("histogram(a, bins=100)", 10**6, V6, "c.histogram(a, bins=100)", MAIN),
    ("histogram(a, bins=100)", 10**7, V7, "c.histogram(a, bins=100)", MAIN),
    ("histogram(a, bins=10) 3 elements", 3, "a = c.array([3.0, 1.0, 2.0])", "c.histogram(a)"),
    ("histogram2d_zq(a, b, bins=100)", 10**6, V6 + "; " + spread("b", "10**6", 78.233),
     "c.histogram2d_zq(a, b, bins=100)", MAIN),
    ("cov (100, 10**4)", 10**6, COV, "c.cov(a)", MAIN),
    ("corrcoef_zq (100, 10**4)", 10**6, COV, "c.corrcoef_zq(a)", MAIN),
    ("diff(a)", 10**4, V4, "c.diff(a)"),
    ("diff(a)", 10**6, V6, "c.diff(a)", MAIN),
    ("diff(a)", 10**7, V7, "c.diff(a)"),
    ("diff(a, n=3)", 10**6, V6, "c.diff(a, n=3)"),
    ("diff(a, axis=0) (1000x1000)", 10**6, M, "c.diff(a, axis=0)", MAIN),
    ("gradient(a)", 10**4, V4, "c.gradient(a)"),
    ("gradient(a)", 10**6, V6, "c.gradient(a)", MAIN),
    ("gradient(a)", 10**7, V7, "c.gradient(a)"),
    ("trapz(a)", 10**6, V6, "c.trapz(a)", MAIN),
    ("partition(a, [500]) (1000x1000, lanes)", 10**6, M, "c.partition(a, [500])"),
    ("trapz(a) 3 elements", 3, "a = c.array([1.0, 2.0, 3.0])", "c.trapz(a)"),
]
