"""A pure-Python reference of the random core (ChaCha12 keyed from 64 bits,
its word stream and draws, SipHash-1-3 of thread identifiers, bounded
indices and the Fisher-Yates pass), checked here against published and
independently derived values, and used by the other random tests."""
import os
import struct
import subprocess
import sys

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF
SIGMA = (0x61707865, 0x3320646E, 0x79622D32, 0x6B206574)


def _rotl32(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def _qr(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & M32; s[d] = _rotl32(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & M32; s[b] = _rotl32(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & M32; s[d] = _rotl32(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & M32; s[b] = _rotl32(s[b] ^ s[c], 7)


def chacha_block(state, rounds=12):
    x = list(state)
    for _ in range(rounds // 2):
        _qr(x, 0, 4, 8, 12); _qr(x, 1, 5, 9, 13); _qr(x, 2, 6, 10, 14); _qr(x, 3, 7, 11, 15)
        _qr(x, 0, 5, 10, 15); _qr(x, 1, 6, 11, 12); _qr(x, 2, 7, 8, 13); _qr(x, 3, 4, 9, 14)
    return [(a + b) & M32 for a, b in zip(x, state)]


def key_from_u64(s):
    key, p = [], s & M64
    for _ in range(8):
        p = (p * 0x5851F42D4C957F2D + 0xA17654E46FBE17F3) & M64
        x = ((p >> 45) ^ (p >> 27)) & M32
        r = p >> 59
        key.append(((x >> r) | (x << ((32 - r) & 31))) & M32)
    return key


def _bits_to_double(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


class Ref:
    """The generator keyed from a 64-bit seed: the 32-bit words of blocks
    0, 1, 2, ... of the ChaCha12 key stream (stream number 0)."""

    def __init__(self, seed):
        self.key = key_from_u64(seed)
        self.block = 0
        self.words = []
        self.pos = 0

    def u32(self):
        if self.pos == len(self.words):
            ctr = self.block
            self.words = chacha_block(list(SIGMA) + self.key + [ctr & M32, ctr >> 32, 0, 0])
            self.block += 1
            self.pos = 0
        w = self.words[self.pos]
        self.pos += 1
        return w

    def u64(self):
        lo = self.u32()
        return lo | (self.u32() << 32)

    def unit52(self):
        return _bits_to_double((self.u64() >> 12) | 0x3FF0000000000000) - 1.0

    def unit53(self):
        return (self.u64() >> 11) * 2.0**-53

    def unit_open_closed(self):
        return ((self.u64() >> 11) + 1) * 2.0**-53

    def integer(self, lo, hi):
        """randint / integers: one value of [lo, hi) as a float."""
        r = (hi - lo) & M64
        t = ((lo - hi) & M64) % r
        while True:
            m = self.u64() * r
            if m & M64 >= t:
                v = (lo + (m >> 64)) & M64
                return float(v - (1 << 64) if v >> 63 else v)

    def uniform_index(self, r):
        if r <= 1 << 32:
            if r == 1 << 32:
                return self.u32()
            t = ((1 << 32) - r) % r
            while True:
                m = self.u32() * r
                if m & M32 >= t:
                    return m >> 32
        t = ((1 << 64) - r) % r
        while True:
            m = self.u64() * r
            if m & M64 >= t:
                return m >> 64

    def shuffle(self, items):
        for r in range(len(items), 1, -1):
            j = self.uniform_index(r)
            items[r - 1], items[j] = items[j], items[r - 1]
        return items


def _rotl64(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def siphash13_u64(m):
    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & M64; v1 = _rotl64(v1, 13) ^ v0; v0 = _rotl64(v0, 32)
        v2 = (v2 + v3) & M64; v3 = _rotl64(v3, 16) ^ v2
        v0 = (v0 + v3) & M64; v3 = _rotl64(v3, 21) ^ v0
        v2 = (v2 + v1) & M64; v1 = _rotl64(v1, 17) ^ v2; v2 = _rotl64(v2, 32)

    b = 8 << 56
    v3 ^= m; rnd(); v0 ^= m
    v3 ^= b; rnd(); v0 ^= b
    v2 ^= 0xFF
    rnd(); rnd(); rnd()
    return v0 ^ v1 ^ v2 ^ v3


def thread_seed(base, thread_id):
    return (base + siphash13_u64(thread_id) * 0x9E3779B97F4A7C15) & M64


# ---------------------------------------------------------------------------
# The reference itself


def test_block_function_known_answers():
    # RFC 7539 section 2.3.2 with 20 rounds.
    key = [int.from_bytes(bytes(range(4 * i, 4 * i + 4)), "little") for i in range(8)]
    out = chacha_block(list(SIGMA) + key + [1, 0x09000000, 0x4A000000, 0], rounds=20)
    assert out[:4] == [0xE4E7F110, 0x15593BD1, 0x1FDD0F50, 0xC47120A3]
    # ChaCha12, zero key, counter 0, stream 0.
    block = b"".join(w.to_bytes(4, "little") for w in chacha_block(list(SIGMA) + [0] * 12))
    assert block.hex() == (
        "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
        "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be")


def test_keying_and_first_draws():
    assert key_from_u64(0) == [0xF973F2EC, 0x45CDB581, 0x7346F087, 0xAD6CAD06,
                               0xE3A3D0D0, 0x67E71733, 0x72EA9BF2, 0xFE7D8AD7]
    firsts = {0: 0xBB2A3FB2CD2C6F7F, 1: 0xF9681A64D3301861, 7: 0x07C2E0E96AA8FBBE,
              42: 0x86CC7763222724A2, 0xDEADBEEF: 0x922AD30ED379D55F}
    for seed, first in firsts.items():
        assert Ref(seed).u64() == first
    g = Ref(7)
    for _ in range(63):
        g.u32()
    assert g.u64() == 0x2B97760A765EE051


def test_siphash_matches_interpreter_hash():
    # The interpreter hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 gives key (0, 0).
    code = "import sys; print(*[hash(i.to_bytes(8, 'little')) & (2**64 - 1) for i in (1, 2, 12345)])"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert [int(v) for v in out.stdout.split()] == [siphash13_u64(i) for i in (1, 2, 12345)]
    assert siphash13_u64(1) == 0x1E9F734161D62DD9 and siphash13_u64(2) == 0xA4D31070D122B816
    assert thread_seed(0xDEADBEEF, 1) == 0x36695B3A8B2E9DBC
