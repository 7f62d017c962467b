# File I/O. Each file case has a companion row doing the same bytes with
# Python's own file I/O, for the ratio.
import shutil

_TMP = "import os, random; p = os.path.join(tmpdir, 'f')\n"
# Seeded random bytes, so the runs of bench/threads.py compare the same data.
_RB = "random.Random({}).randbytes({})"
_BIG = _TMP + "a = c.bytes_to_floats(" + _RB.format(1, "8 * 10**7") + ")\nc.save_npy(p, a); raw = open(p, 'rb').read()\n"
_TXT = _TMP + "a = c.array([[i * 0.37 + j for j in range(10)] for i in range(10**5)])\n"

# The main rows (bench/run.py runs them by default) carry the tag MAIN.
MAIN = "main"

CASES = [
    ("save_npy 10**7", 10**7, _BIG, "c.save_npy(p, a)", MAIN),
    ("  python write of the same bytes", 10**7, _BIG, "open(p, 'wb').write(raw)"),
    ("load_npy 10**7", 10**7, _BIG, "c.load_npy(p)", MAIN),
    ("  python read of the same bytes", 10**7, _BIG, "open(p, 'rb').read()"),
    ("save_npy 3 elements", 3, _TMP + "a = c.array([1.0, 2.0, 3.0]); c.save_npy(p, a); raw = open(p, 'rb').read()", "c.save_npy(p, a)", MAIN),
    ("  python write of the same bytes", 3, _TMP + "c.save_npy(p, c.array([1.0, 2.0, 3.0])); raw = open(p, 'rb').read()", "open(p, 'wb').write(raw)"),
    ("load_npy 3 elements", 3, _TMP + "c.save_npy(p, c.array([1.0, 2.0, 3.0]))", "c.load_npy(p)", MAIN),
    ("save_text (10**5, 10)", 10**6, _TXT, "c.save_text(p, a)", MAIN),
    ("load_text (10**5, 10)", 10**6, _TXT + "c.save_text(p, a)", "c.load_text(p)", MAIN),
    ("bytes_to_floats 8*10**7 bytes", 10**7, "b = bytes(8 * 10**7)", "c.bytes_to_floats(b)", MAIN),
]

_NPZ = (
    _TMP
    + "import zipfile\n"
    + "arrs = [c.bytes_to_floats(" + _RB.format("i", "8 * 10**6") + ") for i in range(10)]\n"
    + "names = ['a%d' % i for i in range(10)]\n"
    + "c.savez_npz(p, arrs, names)\n"
    + "q = p + '.deflate'\n"
    + "with zipfile.ZipFile(p) as src, zipfile.ZipFile(q, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as dst:\n"
    + "    [dst.writestr(n, src.read(n)) for n in src.namelist()]\n"
    + "one = p + '.one'; c.savez_npz(one, [c.array([1.0, 2.0, 3.0])], ['x'])\n"
    + "def zread(path):\n"
    + "    with zipfile.ZipFile(path) as z:\n"
    + "        return [z.read(n) for n in z.namelist()]\n"
)

CASES += [
    ("savez_npz 10 x 10**6", 10**7, _NPZ, "c.savez_npz(p, arrs, names)"),
    ("load_npz 10 x 10**6 stored", 10**7, _NPZ, "c.load_npz(p)", MAIN),
    ("  zipfile read of the stored members", 10**7, _NPZ, "zread(p)"),
    ("load_npz 10 x 10**6 deflate", 10**7, _NPZ, "c.load_npz(q)", MAIN),
    ("  zipfile read of the deflate members", 10**7, _NPZ, "zread(q)"),
    ("load_npz one member", 3, _NPZ, "c.load_npz(one)"),
]

# PPMd members (zip method 98) as 7-Zip writes them by default (order 8, 16 MiB),
# beside the 7zz process that wrote them extracting the same archive. The
# archives are made once and kept in the temporary directory.
_PPMD = (
    "import os, subprocess, tempfile\n"
    "def ppmd_archive(name, make):\n"
    "    d = os.path.join(tempfile.gettempdir(), 'trevask-bench-ppmd')\n"
    "    os.makedirs(d, exist_ok=True)\n"
    "    path = os.path.join(d, name + '.zip')\n"
    "    if not os.path.exists(path):\n"
    "        c.save_npy(os.path.join(d, name + '.npy'), make())\n"
    "        subprocess.run(['7zz', 'a', '-tzip', '-mm=PPMd', path + '.part', name + '.npy'], cwd=d, check=True, capture_output=True)\n"
    "        os.replace(path + '.part', path)\n"
    "    return path\n"
    "r = ppmd_archive('random', lambda: c.random.Generator(7).random(10**6))\n"
    "s = ppmd_archive('smooth', lambda: c.sin(c.multiply(c.arange(0.0, 10**6, 1.0), c.array(0.001))))\n"
    "def seven_zip_x(path):\n"
    "    subprocess.run(['7zz', 'x', '-so', path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)\n"
)

if shutil.which("7zz"):
    CASES += [
        ("load_npz PPMd 10**6 random doubles", 10**6, _PPMD, "c.load_npz(r)"),
        ("  7zz x of the same archive", 10**6, _PPMD, "seven_zip_x(r)"),
        ("load_npz PPMd 8 MB smooth series", 10**6, _PPMD, "c.load_npz(s)"),
        ("  7zz x of the same archive", 10**6, _PPMD, "seven_zip_x(s)"),
    ]
