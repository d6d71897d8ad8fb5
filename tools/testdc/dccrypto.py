"""Cryptography of the test data centre: AES-256-IGE, the RSA key pair,
RSA_PAD unwrapping, the DH prime, message keys and the SRP verifier."""
import hashlib
import hmac
import os
import secrets
import struct

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import tl

HERE = os.path.dirname(os.path.abspath(__file__))
PRIVATE_KEY_FILE = os.path.join(HERE, "testdc_rsa_private.pem")
PUBLIC_KEY_FILE = os.path.join(HERE, "testdc_rsa_public.pem")

# The 2048-bit safe prime the service publishes for the key exchange.
DH_PRIME = int(
    "c71caeb9c6b1c9048e6c522f70f13f73980d40238e3e21c14934d037563d930f"
    "48198a0aa7c14058229493d22530f4dbfa336f6e0ac925139543aed44cce7c37"
    "20fd51f69458705ac68cd4fe6b6b13abdc9746512969328454f18faf8c595f64"
    "2477fe96bb2a941d5bcd1d4ac8cc49880708fa9b378e3c4f3a9060bee67cf9a4"
    "a4a695811051907e162753b56b0f6b410dba74d8a84b2a14b3144e0ef1284754"
    "fd17ed950d5965b4b9dd46582db1178d169c6bc465b0d6ff9ca3928fef5b9ae4"
    "e418fc15e83ebea0f87fa9ff5eed70050ded2849f47bf959d956850ce929851f"
    "0d8115f635b105ee2e4e15d04b2454bf6f4fadf034b10403119cd8e3b92fcc5b", 16)
DH_G = 3


def sha1(*parts):
    return hashlib.sha1(b"".join(parts)).digest()


def sha256(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


def i2b(n, size=None):
    if size is None:
        size = max(1, (n.bit_length() + 7) // 8)
    return n.to_bytes(size, "big")


def b2i(b):
    return int.from_bytes(b, "big")


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


# ------------------------------------------------------------------ AES-IGE

def _ecb(key):
    return Cipher(algorithms.AES(key), modes.ECB())


def _ige_encrypt_py(data, key, iv):
    if len(data) % 16:
        raise ValueError("IGE data must be a multiple of 16 bytes")
    enc = _ecb(key).encryptor()
    x_prev, y_prev = iv[16:32], iv[0:16]
    out = bytearray()
    for i in range(0, len(data), 16):
        x = data[i:i + 16]
        y = xor(enc.update(xor(x, y_prev)), x_prev)
        out += y
        x_prev, y_prev = x, y
    return bytes(out)


def _ige_decrypt_py(data, key, iv):
    if len(data) % 16:
        raise ValueError("IGE data must be a multiple of 16 bytes")
    dec = _ecb(key).decryptor()
    y_prev, x_prev = iv[0:16], iv[16:32]
    out = bytearray()
    for i in range(0, len(data), 16):
        y = data[i:i + 16]
        x = xor(dec.update(xor(y, x_prev)), y_prev)
        out += x
        y_prev, x_prev = y, x
    return bytes(out)


def _libcrypto_ige():
    """The IGE mode of the system's libcrypto (file parts of a megabyte make
    the block-by-block loop above the bottleneck), or None. It is used only
    when it agrees with the loop on a test vector."""
    try:
        import ctypes
        import ctypes.util
        name = ctypes.util.find_library("crypto")
        if not name:
            return None
        lib = ctypes.CDLL(name)
        set_enc, set_dec, ige = lib.AES_set_encrypt_key, lib.AES_set_decrypt_key, \
            lib.AES_ige_encrypt
    except (OSError, AttributeError):
        return None

    def run(data, key, iv, encrypt):
        if len(data) % 16:
            raise ValueError("IGE data must be a multiple of 16 bytes")
        if len(key) != 32 or len(iv) != 32:
            raise ValueError("IGE needs a 32-byte key and IV")
        ks = ctypes.create_string_buffer(512)  # AES_KEY is 244 bytes
        (set_enc if encrypt else set_dec)(bytes(key), 256, ks)
        out = ctypes.create_string_buffer(len(data))
        ivb = ctypes.create_string_buffer(bytes(iv), 32)
        ige(bytes(data), out, ctypes.c_size_t(len(data)), ks, ivb, 1 if encrypt else 0)
        return out.raw

    k, v, d = bytes(range(32)), bytes(range(32, 64)), bytes(range(64, 128))
    try:
        if run(d, k, v, True) != _ige_encrypt_py(d, k, v) or \
                run(d, k, v, False) != _ige_decrypt_py(d, k, v):
            return None
    except Exception:
        return None
    return run


_FAST_IGE = _libcrypto_ige()


def ige_encrypt(data, key, iv):
    if _FAST_IGE is not None:
        return _FAST_IGE(data, key, iv, True)
    return _ige_encrypt_py(data, key, iv)


def ige_decrypt(data, key, iv):
    if _FAST_IGE is not None:
        return _FAST_IGE(data, key, iv, False)
    return _ige_decrypt_py(data, key, iv)


# ------------------------------------------------------------------ RSA

class RsaKey:
    def __init__(self, path=PRIVATE_KEY_FILE):
        with open(path, "rb") as f:
            self.priv = serialization.load_pem_private_key(f.read(), password=None)
        nums = self.priv.private_numbers()
        self.n = nums.public_numbers.n
        self.e = nums.public_numbers.e
        self.d = nums.d
        self.fingerprint = fingerprint(self.n, self.e)

    def raw_decrypt(self, data):
        """Textbook RSA on a 256-byte block; None when it is not below n."""
        c = b2i(data)
        if len(data) > 256 or c >= self.n:
            return None
        return i2b(pow(c, self.d, self.n), 256)


def fingerprint(n, e):
    """The key fingerprint: low 64 bits of SHA-1 over the TL-serialized n and e."""
    h = sha1(tl.pack_bytes(i2b(n)), tl.pack_bytes(i2b(e)))
    return struct.unpack("<q", h[12:20])[0]


def rsa_pad_unwrap(block, n):
    """Reverses RSA_PAD on a decrypted 256-byte block; returns the 192 bytes of
    data_with_padding, or None when any check fails."""
    if len(block) != 256 or b2i(block) >= n:
        return None
    temp_key_xor, aes_encrypted = block[:32], block[32:]
    temp_key = xor(temp_key_xor, sha256(aes_encrypted))
    data_with_hash = ige_decrypt(aes_encrypted, temp_key, b"\0" * 32)
    data_pad_reversed, digest = data_with_hash[:192], data_with_hash[192:]
    data_with_padding = data_pad_reversed[::-1]
    if not hmac.compare_digest(sha256(temp_key, data_with_padding), digest):
        return None
    return data_with_padding


def rsa_pad_wrap(data, n, e):
    """The client's RSA_PAD (used by the simulator's own tests)."""
    assert len(data) <= 144
    data_with_padding = data + os.urandom(192 - len(data))
    while True:
        temp_key = os.urandom(32)
        data_with_hash = data_with_padding[::-1] + sha256(temp_key, data_with_padding)
        aes_encrypted = ige_encrypt(data_with_hash, temp_key, b"\0" * 32)
        key_aes_encrypted = xor(temp_key, sha256(aes_encrypted)) + aes_encrypted
        if b2i(key_aes_encrypted) < n:
            return i2b(pow(b2i(key_aes_encrypted), e, n), 256)


# ------------------------------------------------------------------ DH helpers

def tmp_aes(new_nonce, server_nonce):
    h1 = sha1(new_nonce, server_nonce)
    h2 = sha1(server_nonce, new_nonce)
    h3 = sha1(new_nonce, new_nonce)
    return h1 + h2[:12], h2[12:] + h3 + new_nonce[:4]


def dh_value_ok(v, p=DH_PRIME):
    """g_a / g_b range rule: 1 < v < p - 1 and 2^1984 <= v <= p - 2^1984."""
    return 1 < v < p - 1 and (1 << 1984) <= v <= p - (1 << 1984)


def auth_key_id(auth_key):
    return struct.unpack("<Q", sha1(auth_key)[12:20])[0]


def new_nonce_hash(new_nonce, number, auth_key):
    return sha1(new_nonce, bytes([number]), sha1(auth_key)[:8])[4:20]


def msg_key_for(auth_key, plaintext, x):
    return sha256(auth_key[88 + x:120 + x], plaintext)[8:24]


def aes_key_iv(auth_key, msg_key, x):
    a = sha256(msg_key, auth_key[x:x + 36])
    b = sha256(auth_key[40 + x:76 + x], msg_key)
    return a[:8] + b[8:24] + a[24:32], b[:8] + a[8:24] + b[24:32]


def is_probable_prime(n):
    if n < 2:
        return False
    for sp in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % sp == 0:
            return n == sp
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(lo, hi):
    while True:
        c = secrets.randbelow(hi - lo) + lo | 1
        if lo <= c < hi and is_probable_prime(c):
            return c


# ------------------------------------------------------------------ SRP

SRP_ALGO = "passwordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow"


def _sh(data, salt):
    return sha256(salt, data, salt)


def srp_x(password, salt1, salt2, iterations=100000):
    if isinstance(password, str):
        password = password.encode("utf-8")
    ph1 = _sh(_sh(password, salt1), salt2)
    ph2 = _sh(hashlib.pbkdf2_hmac("sha512", ph1, salt1, iterations), salt2)
    return b2i(ph2)


def _pad(n):
    return i2b(n, 256)


class SrpVerifier:
    """Server side of the two-factor proof for one password."""

    def __init__(self, password, p=DH_PRIME, g=DH_G, iterations=100000,
                 salt1=None, salt2=None):
        self.p, self.g = p, g
        self.salt1 = salt1 if salt1 is not None else os.urandom(40)
        self.salt2 = salt2 if salt2 is not None else os.urandom(16)
        self.iterations = iterations
        x = srp_x(password, self.salt1, self.salt2, iterations)
        self.v = pow(g, x, p)
        self.k = b2i(sha256(_pad(p), _pad(g)))
        self.new_challenge()

    def new_challenge(self):
        self.b = b2i(os.urandom(256)) % self.p
        self.B = (self.k * self.v + pow(self.g, self.b, self.p)) % self.p
        self.srp_id = secrets.randbits(63)

    def verify(self, srp_id, A_bytes, M1):
        """True when the client's A and M1 prove the password."""
        if srp_id != self.srp_id or len(M1) != 32:
            return False
        A = b2i(A_bytes)
        p = self.p
        if not 1 < A < p - 1:
            return False
        u = b2i(sha256(_pad(A), _pad(self.B)))
        if u == 0:
            return False
        S = pow(A * pow(self.v, u, p) % p, self.b, p)
        K = sha256(_pad(S))
        expect = sha256(xor(sha256(_pad(p)), sha256(_pad(self.g))), sha256(self.salt1),
                        sha256(self.salt2), _pad(A), _pad(self.B), K)
        return hmac.compare_digest(expect, bytes(M1))


def srp_client_proof(password, salt1, salt2, g, p, B, a=None, iterations=100000):
    """A client-side proof computed with Python's own integers (for tests)."""
    if a is None:
        a = b2i(os.urandom(256))
    x = srp_x(password, salt1, salt2, iterations)
    k = b2i(sha256(_pad(p), _pad(g)))
    A = pow(g, a, p)
    u = b2i(sha256(_pad(A), _pad(B)))
    t = (B - k * pow(g, x, p)) % p
    S = pow(t, a + u * x, p)
    K = sha256(_pad(S))
    M1 = sha256(xor(sha256(_pad(p)), sha256(_pad(g))), sha256(salt1), sha256(salt2),
                _pad(A), _pad(B), K)
    return _pad(A), M1
