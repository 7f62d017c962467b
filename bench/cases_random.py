# The main rows (bench/run.py runs them by default) carry the tag MAIN; DRAWS
# marks the sized draws of the continuous distributions, which take fresh seeds
# on every call by design (one chunk a thread, each from a generator of its
# own), so their values differ from run to run; bench/threads.py reports so.
MAIN, DRAWS = "main", "draws"

CASES = [
    ("random.rand()", 1, "", "c.random.rand()", MAIN),
    ("random.randint(0, 100)", 1, "", "c.random.randint(0, 100)"),
    ("random.normal()", 1, "", "c.random.normal()", MAIN),
    ("random.normal(size=10**4)", 10**4, "", "c.random.normal(size=10**4)", MAIN + " " + DRAWS),
    ("random.rand(10**6)", 10**6, "", "c.random.rand(10**6)", DRAWS),
    ("random.randn(10**6)", 10**6, "", "c.random.randn(10**6)", MAIN + " " + DRAWS),
    ("random.uniform(size=10**7)", 10**7, "", "c.random.uniform(size=10**7)", DRAWS),
    ("random.normal(size=10**7)", 10**7, "", "c.random.normal(size=10**7)", MAIN + " " + DRAWS),
    ("zeros(10**7) (reference for the two above)", 10**7, "", "c.zeros(10**7)"),
    ("random.exponential(size=10**6)", 10**6, "", "c.random.exponential(size=10**6)", DRAWS),
    ("random.gamma(2.5, size=10**6)", 10**6, "", "c.random.gamma(2.5, size=10**6)", MAIN + " " + DRAWS),
    ("random.beta(2.0, 3.0, size=10**6)", 10**6, "", "c.random.beta(2.0, 3.0, size=10**6)", DRAWS),
    ("random.randint(0, 10, size=10**6)", 10**6, "", "c.random.randint(0, 10, size=10**6)", MAIN),
]

CASES += [
    ("Generator(1).random()", 1, "g = c.random.Generator(1)", "g.random()", MAIN),
    ("Generator(1).integers(10)", 1, "g = c.random.Generator(1)", "g.integers(10)"),
    ("Generator(1).normal()", 1, "g = c.random.Generator(1)", "g.normal()"),
    ("Generator.integers(0, 100, size=10**6)", 10**6, "g = c.random.Generator(1)", "g.integers(0, 100, size=10**6)", MAIN),
    ("Generator.random(size=10**4)", 10**4, "g = c.random.Generator(1)", "g.random(size=10**4)", DRAWS),
    ("Generator.random(size=10**6)", 10**6, "g = c.random.Generator(1)", "g.random(size=10**6)", DRAWS),
    ("Generator.random(size=10**7)", 10**7, "g = c.random.Generator(1)", "g.random(size=10**7)", MAIN + " " + DRAWS),
    ("Generator.normal(size=10**7)", 10**7, "g = c.random.Generator(1)", "g.normal(size=10**7)", MAIN + " " + DRAWS),
    ("Generator.permutation(10**6)", 10**6, "g = c.random.Generator(1)", "g.permutation(10**6)", MAIN),
    ("Generator.shuffle(10**6 elements)", 10**6, "g = c.random.Generator(1); a = c.ones(10**6)", "g.shuffle(a)", MAIN),
    ("Generator.choice(1000 elements, size=10**6)", 10**6,
     "g = c.random.Generator(1); a = c.ones(1000)", "g.choice(a, size=10**6)", MAIN),
    ("Generator.binomial(100, 0.3, size=10**6)", 10**6, "g = c.random.Generator(1)", "g.binomial(100, 0.3, size=10**6)"),
    ("Generator.poisson(3.0, size=10**6)", 10**6, "g = c.random.Generator(1)", "g.poisson(3.0, size=10**6)", MAIN),
    ("Generator.poisson(30.0, size=10**6)", 10**6, "g = c.random.Generator(1)", "g.poisson(30.0, size=10**6)"),
    ("Generator.laplace(size=10**6)", 10**6, "g = c.random.Generator(1)", "g.laplace(size=10**6)"),
]
