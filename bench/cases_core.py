CASES = [
    ("ndarray([1.0, 2.0, 3.0])", 3, "", "c.ndarray([1.0, 2.0, 3.0])"),
    ("zeros(3)", 3, "", "c.zeros(3)"),
    ("zeros(10**6)", 10**6, "", "c.zeros(10**6)"),
    ("ones((1000, 1000))", 10**6, "", "c.ones((1000, 1000))"),
    ("a.copy()", 10**6, "a = c.ones(10**6)", "a.copy()"),
    ("a.tolist()", 10**4, "a = c.ones(10**4)", "a.tolist()"),
    ("ndarray(list of 10**4 floats)", 10**4, "x = [float(i) for i in range(10**4)]", "c.ndarray(x)"),
    ("a.T (1000x1000)", 10**6, "a = c.ones((1000, 1000))", "a.T"),
    ("argument error: zeros(1, 2)", 0, "",
     "try:\n    c.zeros(1, 2)\nexcept TypeError:\n    pass"),
    ("argument error: zeros_like([1])", 0, "",
     "try:\n    c.zeros_like([1])\nexcept TypeError:\n    pass"),
]
