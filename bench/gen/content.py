"""Seeded generators of file contents with the statistics of real app files.

Every kind owns a pool of a few MiB, generated once per package from the
package's seed; a file is a run of slices taken from its kind's pool at
random offsets. Deflate only looks 32 KiB back, so slices of a pool much
larger than that compress like freshly generated data, while the package
costs memory bandwidth rather than Python loops per byte. Random content
has no pool: it comes straight from the generator.
"""

import json
import random
import struct

KINDS = ("prose", "source", "json", "code", "random")
EXTENSIONS = {
    "prose": (".txt", ".md", ".html"),
    "source": (".c", ".h", ".py", ".js"),
    "json": (".json",),
    "code": (".so", ".bin"),
    "random": (".png", ".ogg", ".pak", ".woff2"),
}

SLICE_MIN = 8 << 10
SLICE_MAX = 64 << 10
POOL_MAX = 4 << 20
POOL_MIN = 256 << 10
RANDOM_CHUNK = 1 << 20


def vocabulary(rng, count):
    """Pronounceable words, most frequent first (callers weight by rank)."""
    onsets = ["", "b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v",
              "w", "st", "tr", "pl", "br", "ch", "sh", "th", "qu"]
    vowels = ["a", "e", "i", "o", "u", "ea", "ou", "io", "ai"]
    codas = ["", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ck", "ng"]
    words, seen = [], set()
    while len(words) < count:
        syllables = rng.choices((1, 2, 3, 4), weights=(30, 40, 22, 8))[0]
        word = "".join(rng.choice(onsets) + rng.choice(vowels) + rng.choice(codas)
                       for _ in range(syllables))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def zipf_weights(count):
    return [1.0 / (rank + 2.7) for rank in range(count)]


class Lexicon:
    """A vocabulary with Zipf-like frequencies, shared by the text kinds."""

    def __init__(self, rng, count=6000):
        self.rng = rng
        self.words = vocabulary(rng, count)
        self.cum = list(_accumulate(zipf_weights(count)))

    def draw(self, k):
        return self.rng.choices(self.words, cum_weights=self.cum, k=k)

    def identifier(self):
        return "_".join(self.draw(self.rng.choice((1, 2, 2, 3))))


def _accumulate(values):
    total = 0.0
    for v in values:
        total += v
        yield total


def prose(lex, size):
    rng, out, length = lex.rng, [], 0
    while length < size:
        sentences = []
        for _ in range(rng.randint(3, 8)):
            words = lex.draw(rng.randint(5, 25))
            words[0] = words[0].capitalize()
            for i in range(1, len(words) - 1):
                if rng.random() < 0.08:
                    words[i] += ","
            sentences.append(" ".join(words) + rng.choice(".....?!"))
        paragraph = _wrap(" ".join(sentences), 72)
        out.append(paragraph)
        length += len(paragraph) + 2
    return "\n\n".join(out).encode()


def _wrap(text, width):
    lines, line = [], ""
    for word in text.split(" "):
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    lines.append(line)
    return "\n".join(lines)


def source(lex, size):
    """C-like source: functions of nested blocks, comments and calls."""
    rng, out, length = lex.rng, [], 0
    types = ["int", "size_t", "char *", "const char *", "struct {} *", "uint32_t", "bool", "void"]

    def typename():
        return rng.choice(types).replace("{}", lex.identifier())

    def expression():
        a, b = lex.identifier(), rng.choice([lex.identifier(), str(rng.randint(0, 64))])
        return f"{a} {rng.choice(['==', '!=', '<', '>=', '+', '-', '&'])} {b}"

    def block(depth, indent):
        lines = []
        for _ in range(rng.randint(1, 6 - depth)):
            pad = "    " * indent
            roll = rng.random()
            if roll < 0.15 and depth < 3:
                lines.append(f"{pad}if ({expression()}) {{")
                lines += block(depth + 1, indent + 1)
                lines.append(f"{pad}}}")
            elif roll < 0.25 and depth < 3:
                i = rng.choice("ijkn")
                lines.append(f"{pad}for ({i} = 0; {i} < {lex.identifier()}; {i}++) {{")
                lines += block(depth + 1, indent + 1)
                lines.append(f"{pad}}}")
            elif roll < 0.35:
                lines.append(f"{pad}/* {' '.join(lex.draw(rng.randint(3, 12)))} */")
            elif roll < 0.6:
                args = ", ".join(lex.identifier() for _ in range(rng.randint(0, 3)))
                lines.append(f"{pad}{lex.identifier()} = {lex.identifier()}({args});")
            elif roll < 0.8:
                lines.append(f"{pad}{lex.identifier()}->{lex.identifier()} = {expression()};")
            else:
                lines.append(f"{pad}return {expression()};")
        return lines

    while length < size:
        params = ", ".join(f"{typename()} {lex.identifier()}" for _ in range(rng.randint(0, 4)))
        lines = [f"static {typename()} {lex.identifier()}({params or 'void'})", "{"]
        lines += block(0, 1)
        lines.append("}\n")
        text = "\n".join(lines)
        out.append(text)
        length += len(text) + 1
    return "\n".join(out).encode()


def json_text(lex, size):
    """Pretty-printed records, the shape of configuration and locale files."""
    rng, out, length = lex.rng, [], 0
    keys = lex.words[:300]

    def value(depth):
        roll = rng.random()
        if roll < 0.35:
            return " ".join(lex.draw(rng.randint(1, 6)))
        if roll < 0.55:
            return rng.choice([rng.randint(0, 1000), round(rng.uniform(-100, 100), 3)])
        if roll < 0.65:
            return rng.choice([True, False, None])
        if roll < 0.8 and depth < 3:
            return [value(depth + 1) for _ in range(rng.randint(0, 4))]
        if depth < 3:
            return record(depth + 1)
        return lex.identifier()

    def record(depth):
        return {rng.choice(keys): value(depth) for _ in range(rng.randint(2, 7))}

    while length < size:
        text = json.dumps([record(0) for _ in range(16)], indent=2)
        out.append(text)
        length += len(text) + 1
    return "\n".join(out).encode()


# Compilers repeat short instruction sequences (argument set-up before a
# call, a load and a test before a branch) far more often than independent
# instruction choices would; bodies draw that share from a library of them.
IDIOM_SHARE = 0.3
IDIOM_COUNT = 400


# Registers in the order of how often compilers pick them.
_REGS = list(range(16))
_REG_WEIGHTS = [14, 8, 9, 7, 3, 6, 12, 11, 3, 2, 2, 2, 4, 4, 4, 4]


class _Assembler:
    """Instruction-level generator of x86-64 machine code.

    Functions have a prologue, a body of the common instruction forms with
    compare-and-branch pairs, calls through rel32 and RIP-relative loads,
    an epilogue and alignment padding, so opcode, ModRM and displacement
    bytes follow the distributions of compiled code.
    """

    def __init__(self, rng, idioms=()):
        self.rng = rng
        self.out = bytearray()
        self.idioms = idioms
        self.idiom_cum = list(_accumulate(zipf_weights(len(idioms))))

    def reg(self):
        return self.rng.choices(_REGS, weights=_REG_WEIGHTS)[0]

    def rex(self, reg=0, rm=0, wide=True):
        return 0x40 | (8 if wide else 0) | ((reg >> 3) << 2) | (rm >> 3)

    def disp8(self):
        return self.rng.choice([8, 16, 24, 32, 40, 48, 56, 64, 0x10, 0x18, 0x20, 0x28,
                                0xf8, 0xf0, 0xe8, 0xe0, 4, 12, self.rng.randrange(256)])

    def rel32(self, spread):
        return struct.pack("<i", int(self.rng.triangular(-spread, spread, 0)))

    def imm32(self):
        value = self.rng.choice([0, 1, 2, 0xff, 0x1000, self.rng.randrange(256),
                                 self.rng.randrange(1 << 16)])
        return struct.pack("<I", value)

    def emit(self, *parts):
        for p in parts:
            if isinstance(p, int):
                self.out.append(p)
            else:
                self.out += p

    def instruction(self):
        rng, r, s = self.rng, self.reg(), self.reg()
        roll = rng.random()
        if roll < 0.16:    # mov r64, r64
            self.emit(self.rex(s, r), 0x89, 0xc0 | (s & 7) << 3 | (r & 7))
        elif roll < 0.30:  # mov r, [base + disp8]
            self.emit(self.rex(r, s, rng.random() < 0.6), 0x8b, 0x40 | (r & 7) << 3 | (s & 7))
            if s & 7 == 4:
                self.emit(0x24)
            self.emit(self.disp8())
        elif roll < 0.40:  # mov [rsp + disp8], r
            self.emit(self.rex(r), 0x89, 0x44 | (r & 7) << 3, 0x24, self.disp8())
        elif roll < 0.47:  # lea r, [rip + disp32]
            self.emit(self.rex(r), 0x8d, 0x05 | (r & 7) << 3, self.rel32(1 << 21))
        elif roll < 0.55:  # call rel32
            self.emit(0xe8, self.rel32(1 << 20))
        elif roll < 0.57:  # call [rip + disp32]
            self.emit(0xff, 0x15, self.rel32(1 << 21))
        elif roll < 0.66:  # test or cmp, then a conditional jump
            if rng.random() < 0.5:
                self.emit(self.rex(r, r), 0x85, 0xc0 | (r & 7) << 3 | (r & 7))
            else:
                self.emit(self.rex(0, r), 0x83, 0xf8 | (r & 7), rng.choice([0, 1, 2, 0xff, 0x10]))
            if rng.random() < 0.75:
                self.emit(rng.choice([0x74, 0x75, 0x7e, 0x7f, 0x78, 0x7c, 0x76, 0x77]),
                          rng.randrange(2, 0x60))
            else:
                self.emit(0x0f, rng.choice([0x84, 0x85, 0x8e, 0x8f]),
                          struct.pack("<i", rng.randrange(0x80, 0x2000)))
        elif roll < 0.69:  # jmp
            if rng.random() < 0.6:
                self.emit(0xeb, rng.randrange(256))
            else:
                self.emit(0xe9, self.rel32(1 << 12))
        elif roll < 0.74:  # mov r32, imm32 or xor r32, r32
            if rng.random() < 0.5:
                self.emit(0xb8 | (r & 7), self.imm32())
            else:
                self.emit(0x31, 0xc0 | (r & 7) << 3 | (r & 7))
        elif roll < 0.80:  # add/sub r, imm8
            self.emit(self.rex(0, r), 0x83, rng.choice([0xc0, 0xe8]) | (r & 7), self.disp8())
        elif roll < 0.84:  # movzx r32, byte [base + disp8]
            self.emit(0x0f, 0xb6, 0x40 | (r & 7) << 3 | (s & 7), self.disp8())
        elif roll < 0.88:  # scalar and vector SSE moves
            self.emit(rng.choice([0xf2, 0xf3, 0x66]), 0x0f, rng.choice([0x10, 0x11, 0x28, 0x6f]),
                      0x40 | rng.randrange(8) << 3 | (s & 7), self.disp8())
        elif roll < 0.91:  # shifts
            self.emit(self.rex(0, r), 0xc1, rng.choice([0xe0, 0xe8, 0xf8]) | (r & 7),
                      rng.randrange(1, 32))
        elif roll < 0.94:  # imul, cmov, setcc
            op = rng.choice([0xaf, 0x44, 0x45, 0x4c, 0x94, 0x95])
            self.emit(self.rex(r, s), 0x0f, op, 0xc0 | (r & 7) << 3 | (s & 7))
        elif roll < 0.97:  # push/pop inside the body
            self.emit(rng.choice([0x50, 0x58]) | (r & 7))
        else:              # inc/dec through memory, arithmetic with memory
            self.emit(self.rex(r, s), rng.choice([0x01, 0x03, 0x29, 0x2b, 0x21, 0x09]),
                      0x40 | (r & 7) << 3 | (s & 7), self.disp8())

    def function(self):
        rng = self.rng
        saved = rng.sample([3, 5, 12, 13, 14, 15], rng.randint(0, 5))
        frame = rng.choice([0, 8, 0x18, 0x28, 0x38, 0x48, 0x88])
        self.emit(0xf3, 0x0f, 0x1e, 0xfa)  # endbr64
        for r in saved:
            self.emit(*(([0x41] if r > 7 else []) + [0x50 | (r & 7)]))
        if frame:
            self.emit(0x48, 0x83, 0xec, frame)
        for _ in range(int(rng.expovariate(1 / 24)) + 2):
            if self.idioms and rng.random() < IDIOM_SHARE:
                self.emit(rng.choices(self.idioms, cum_weights=self.idiom_cum)[0])
            else:
                self.instruction()
        if frame:
            self.emit(0x48, 0x83, 0xc4, frame)
        for r in reversed(saved):
            self.emit(*(([0x41] if r > 7 else []) + [0x58 | (r & 7)]))
        self.emit(0xc3)
        pad = -len(self.out) % 16
        if pad:
            self.emit(bytes([0xcc]) * pad if rng.random() < 0.3 else _nops(pad))


def _nops(n):
    """The multi-byte NOP padding compilers emit between functions."""
    forms = {1: b"\x90", 2: b"\x66\x90", 3: b"\x0f\x1f\x00", 4: b"\x0f\x1f\x40\x00",
             5: b"\x0f\x1f\x44\x00\x00", 6: b"\x66\x0f\x1f\x44\x00\x00",
             7: b"\x0f\x1f\x80\x00\x00\x00\x00", 8: b"\x0f\x1f\x84\x00\x00\x00\x00\x00"}
    out = b""
    while n:
        k = min(n, 8)
        out += forms[k]
        n -= k
    return out


def _symbols(rng, count, address):
    """Elf64_Sym-shaped records: rising name offsets and addresses."""
    out, name = bytearray(), 1
    for _ in range(count):
        size = rng.choice([0, 8, 16, 24, 32, 48, 64, 128, rng.randrange(16, 4096)])
        out += struct.pack("<IBBHQQ", name, rng.choice([0x12, 0x11, 0x22, 0x10]), 0,
                           rng.choice([0, 14, 15, 25, 26]), address, size)
        name += rng.randint(6, 40)
        address += (size + 15) & ~15
    return bytes(out)


def _relocations(rng, count, address):
    """Elf64_Rela-shaped records: R_X86_64_RELATIVE entries over a table."""
    out = bytearray()
    for _ in range(count):
        out += struct.pack("<QQq", address, 8, address + rng.randrange(-0x40000, 0x40000))
        address += 8 * rng.choice([1, 1, 1, 2, 3])
    return bytes(out)


def machine_code(lex, size):
    """An executable's bytes: code sections mixed with string tables,
    symbol and relocation tables and zero padding, in the proportions of
    a typical dynamically linked x86-64 program."""
    rng, out = lex.rng, bytearray(b"\x7fELF\x02\x01\x01" + bytes(9))
    idioms = []
    for _ in range(IDIOM_COUNT):
        asm = _Assembler(rng)
        for _ in range(rng.randint(2, 5)):
            asm.instruction()
        idioms.append(bytes(asm.out))
    while len(out) < size:
        roll = rng.random()
        length = rng.randint(8 << 10, 128 << 10)
        if roll < 0.65:
            asm = _Assembler(rng, idioms)
            while len(asm.out) < length:
                asm.function()
            out += asm.out
        elif roll < 0.80:
            names = [lex.identifier() for _ in range(length // 12)]
            out += b"\0".join(n.encode() for n in names) + b"\0"
        elif roll < 0.95:
            address = rng.randrange(0x1000, 0x400000) & ~0xf
            if rng.random() < 0.5:
                out += _symbols(rng, length // 24, address)
            else:
                out += _relocations(rng, length // 24, address)
        else:
            out += bytes(rng.randrange(256, 4096))
    return bytes(out)


GENERATORS = {"prose": prose, "source": source, "json": json_text, "code": machine_code}


class ContentSource:
    """Hands out file contents of each kind, as lists of byte slices."""

    def __init__(self, seed, budgets):
        self.rng = random.Random(seed)
        self.lex = Lexicon(random.Random(seed ^ 0x5eed))
        self.pools = {}
        self.budgets = budgets

    def pool(self, kind):
        if kind not in self.pools:
            size = min(POOL_MAX, max(POOL_MIN, self.budgets.get(kind, 0)))
            self.pools[kind] = GENERATORS[kind](self.lex, size)
        return self.pools[kind]

    def chunks(self, kind, size):
        """Yields the file's bytes in slices whose lengths sum to size."""
        rng, left = self.rng, size
        if kind == "random":
            while left:
                n = min(left, RANDOM_CHUNK)
                yield rng.randbytes(n)
                left -= n
            return
        pool = self.pool(kind)
        while left:
            n = min(left, rng.randint(SLICE_MIN, SLICE_MAX))
            start = rng.randrange(len(pool) - n + 1)
            yield pool[start:start + n]
            left -= n
