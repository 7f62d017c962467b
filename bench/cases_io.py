# File I/O. Each file case has a companion row doing the same bytes with
# Python's own file I/O, for the ratio.
_TMP = "import tempfile, os; d = tempfile.mkdtemp(); p = os.path.join(d, 'f')\n"
_BIG = _TMP + "a = c.bytes_to_floats(os.urandom(8 * 10**7))\nc.save_npy(p, a); raw = open(p, 'rb').read()\n"
_TXT = _TMP + "a = c.array([[i * 0.37 + j for j in range(10)] for i in range(10**5)])\n"

CASES = [
    ("save_npy 10**7", 10**7, _BIG, "c.save_npy(p, a)"),
    ("  python write of the same bytes", 10**7, _BIG, "open(p, 'wb').write(raw)"),
    ("load_npy 10**7", 10**7, _BIG, "c.load_npy(p)"),
    ("  python read of the same bytes", 10**7, _BIG, "open(p, 'rb').read()"),
    ("save_npy 3 elements", 3, _TMP + "a = c.array([1.0, 2.0, 3.0]); c.save_npy(p, a); raw = open(p, 'rb').read()", "c.save_npy(p, a)"),
    ("  python write of the same bytes", 3, _TMP + "c.save_npy(p, c.array([1.0, 2.0, 3.0])); raw = open(p, 'rb').read()", "open(p, 'wb').write(raw)"),
    ("load_npy 3 elements", 3, _TMP + "c.save_npy(p, c.array([1.0, 2.0, 3.0]))", "c.load_npy(p)"),
    ("save_text (10**5, 10)", 10**6, _TXT, "c.save_text(p, a)"),
    ("load_text (10**5, 10)", 10**6, _TXT + "c.save_text(p, a)", "c.load_text(p)"),
    ("bytes_to_floats 8*10**7 bytes", 10**7, "b = bytes(8 * 10**7)", "c.bytes_to_floats(b)"),
]

_NPZ = (
    _TMP
    + "import zipfile\n"
    + "arrs = [c.bytes_to_floats(os.urandom(8 * 10**6)) for _ in range(10)]\n"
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
    ("load_npz 10 x 10**6 stored", 10**7, _NPZ, "c.load_npz(p)"),
    ("  zipfile read of the stored members", 10**7, _NPZ, "zread(p)"),
    ("load_npz 10 x 10**6 deflate", 10**7, _NPZ, "c.load_npz(q)"),
    ("  zipfile read of the deflate members", 10**7, _NPZ, "zread(q)"),
    ("load_npz one member", 3, _NPZ, "c.load_npz(one)"),
]
