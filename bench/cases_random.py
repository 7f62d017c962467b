CASES = [
    ("random.rand()", 1, "", "c.random.rand()"),
    ("random.randint(0, 100)", 1, "", "c.random.randint(0, 100)"),
    ("random.normal()", 1, "", "c.random.normal()"),
    ("random.rand(10**6)", 10**6, "", "c.random.rand(10**6)"),
    ("random.randn(10**6)", 10**6, "", "c.random.randn(10**6)"),
    ("random.uniform(size=10**7)", 10**7, "", "c.random.uniform(size=10**7)"),
    ("random.normal(size=10**7)", 10**7, "", "c.random.normal(size=10**7)"),
    ("zeros(10**7) (reference for the two above)", 10**7, "", "c.zeros(10**7)"),
    ("random.exponential(size=10**6)", 10**6, "", "c.random.exponential(size=10**6)"),
    ("random.gamma(2.5, size=10**6)", 10**6, "", "c.random.gamma(2.5, size=10**6)"),
    ("random.beta(2.0, 3.0, size=10**6)", 10**6, "", "c.random.beta(2.0, 3.0, size=10**6)"),
    ("random.randint(0, 10, size=10**6)", 10**6, "", "c.random.randint(0, 10, size=10**6)"),
]
