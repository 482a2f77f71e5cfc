#!/usr/bin/env python3
"""Random comparison of the layout engine with gfortran (a development aid, not a ctest test).

Generates random write cases (F, E, D, G, I with widths, decimals, exponent
digits, scale factors and SP; REAL and DOUBLE PRECISION items, many of them on
rounding ties and on the G boundaries) and random read cases (I, F, E, D, G
fields of digits, blanks, points, signs and exponent letters, under BN and BZ
and scale factors), runs each through gfortran and through
suitelib/runtime/layout.cpp, and prints the cases that differ.

    tests/oracle/layout_fuzz.py [--seed N] [--count N] [--keep DIR]

Needs g++ and gfortran.  Exits 1 when a case differs.  Known difference: an
integer too large for its variable is gfortran's error 5011 and our
IOERR_BAD_VALUE (5010); the comparison counts both as "an error".  Another: a real field that reads as
infinity or NaN (an overflowing exponent, "Inf", "NaN") is gfortran's value and
our IOERR_BAD_VALUE, since a record field must be finite.

gfortran runs with -fno-sign-zero: a field that shows zero has no minus sign.
Known difference: with a negative scale factor gfortran also drops the minus
sign of some fields that show a digit (-0.4 in -2PF10.3 gives "0.004"); ours
keeps it.

F with a scale factor below -d makes libgfortran switch the unit to its own
rounding for the rest of the run, which a stateless engine does not copy; such
cases are therefore only generated with --negative-scale, which makes every
write case one of them (then the switch happens at the first case and applies
to all alike).
"""
import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))

DRIVER = r'''
#include "runtime/layout.h"
#include <bit>
#include <fstream>
#include <iostream>
#include <sstream>
using namespace torv;
int main(int argc, char** argv) {
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string dir, fmt, kind, v;
    std::getline(ss, dir, '\t'); std::getline(ss, fmt, '\t'); std::getline(ss, kind, '\t'); std::getline(ss, v);
    std::cout << '\x01' << '\n';
    try {
      if (dir == "W") {
        std::vector<WItem> items;
        if (kind == "I") items.emplace_back(std::stoll(v));
        else if (kind == "R") items.emplace_back(std::bit_cast<float>(static_cast<int>(std::stoll(v))));
        else items.emplace_back(std::bit_cast<double>(std::stoll(v)));
        Written w = layout_write(fmt, items);
        for (auto& l : w.lines) std::cout << l << '\n';
      } else {
        int i = 0; float x = 0; double y = 0;
        if (kind == "I") { layout_read_text(fmt, v, {i}); std::cout << i << '\n'; }
        else if (kind == "R") { layout_read_text(fmt, v, {x}); std::cout << std::bit_cast<int>(x) << '\n'; }
        else { layout_read_text(fmt, v, {y}); std::cout << std::bit_cast<long long>(y) << '\n'; }
      }
    } catch (const LayoutError& e) {
      std::cout << "ERR\n";
    }
  }
}
'''


def bits32(x):
    return struct.unpack('<i', struct.pack('<f', x))[0]


def bits64(x):
    return struct.unpack('<q', struct.pack('<d', x))[0]


def f32(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return 1.0e30


def step32(x, n):
    b = (struct.unpack('<I', struct.pack('<f', x))[0] + n) & 0xffffffff
    return struct.unpack('<f', struct.pack('<I', b))[0]


def step64(x, n):
    b = (struct.unpack('<Q', struct.pack('<d', x))[0] + n) & 0xffffffffffffffff
    return struct.unpack('<d', struct.pack('<Q', b))[0]


def value(rng, single, d):
    r = rng.random()
    if r < 0.25:
        v = 10 ** rng.uniform(-12, 12)
    elif r < 0.45:  # ties at d decimals
        v = (rng.randint(0, 20000) + 0.5) * 10 ** (-d)
    elif r < 0.6:  # the G boundaries
        v = 10.0 ** rng.randint(-6, 9) * (1 - 0.5 * 10 ** (-rng.randint(0, 9)))
    elif r < 0.7:
        v = 10.0 ** rng.randint(-6, 9)
    elif r < 0.8:
        v = rng.choice([0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.375, 0.1, 0.09999, 99999.5, 9.9995])
    elif r < 0.9:
        v = rng.randint(-100000, 100000) / 8.0
    else:
        v = 10 ** rng.uniform(-40, 40)
    if rng.random() < 0.4:
        v = -v
    if single:
        v = f32(v)
        if rng.random() < 0.3:
            v = step32(v, rng.choice([-1, 1]))
        if math.isinf(v) or math.isnan(v):
            v = 1.0
    elif rng.random() < 0.3:
        v = step64(v, rng.choice([-1, 1]))
    return v


def write_case(rng):
    single = rng.random() < 0.6
    kind = rng.choice('FFEEGGGDI')
    sp = 'SP,' if rng.random() < 0.1 else ''
    if kind == 'I':
        w = rng.randint(0, 12)
        m = rng.choice([None, None, 0, 1, 3, 5])
        if m is not None and w and m > w:
            m = w
        v = rng.choice([0, 1, -1, 7, -12345, 2147483647, -2147483647, rng.randint(-10 ** 6, 10 ** 6)])
        return ('W', f'({sp}I{w}' + (f'.{m}' if m is not None else '') + ')', 'I', str(v))
    d = rng.randint(0, 8)
    k = 0
    if kind == 'F':
        w = rng.choice([0] + list(range(1, 16)))
        if rng.random() < 0.3:
            k = rng.randint(-d, 3)
        desc = f'F{w}.{d}'
    elif kind in 'ED':
        d = max(d, 1)
        w = rng.randint(1, 16)
        if rng.random() < 0.3:
            k = rng.randint(-d + 1, d + 1)
        e = '' if kind == 'D' or rng.random() < 0.7 else f'E{rng.randint(1, 4)}'
        desc = f'{kind}{w}.{d}{e}'
    else:
        w = rng.randint(1, 16)
        if d == 0:
            k = 1
        elif rng.random() < 0.3:
            k = rng.randint(-d + 1, d + 1)
        e = '' if rng.random() < 0.8 else f'E{rng.randint(1, 4)}'
        desc = f'G{w}.{d}{e}'
    fmt = f'({sp}{k}P,{desc})' if k else f'({sp}{desc})'
    v = value(rng, single, d)
    return ('W', fmt, 'R' if single else 'D', str(bits32(v) if single else bits64(v)))


def negative_scale_case(rng):
    d = rng.randint(0, 4)
    k = -d - rng.randint(1, 4)
    w = rng.randint(1, 14)
    single = rng.random() < 0.5
    r = rng.random()
    if r < 0.4:
        v = 10 ** rng.uniform(-3, 9)
    elif r < 0.7:
        v = (rng.randint(0, 2000) + 0.5) * 10 ** rng.randint(0, 6)
    else:
        v = float(rng.randint(0, 10 ** 7))
    if rng.random() < 0.3:
        v = -v
    if single:
        v = f32(v)
    return ('W', f'({k}P,F{w}.{d})', 'R' if single else 'D', str(bits32(v) if single else bits64(v)))


def read_case(rng):
    w = rng.randint(1, 12)
    if rng.random() < 0.5:
        s = ''.join(rng.choice('0123456789 .+-EeDd') for _ in range(w))
    else:
        s = rng.choice(['', '-', '+']) + str(rng.randint(0, 99999))
        if rng.random() < 0.6:
            k = rng.randint(0, len(s))
            s = s[:k] + '.' + s[k:]
        if rng.random() < 0.4:
            s += rng.choice(['E', 'e', 'D', '', 'E+', 'E-', '+', '-']) + str(rng.randint(0, 40))
        if rng.random() < 0.3:
            k = rng.randint(0, len(s))
            s = s[:k] + ' ' + s[k:]
        s = s.rjust(w) if rng.random() < 0.5 else s.ljust(w)
    s = s or ' '
    w = len(s)
    kind = rng.choice('IRRDD')
    bz = 'BZ,' if rng.random() < 0.15 else ''
    if kind == 'I':
        return ('R', f'({bz}I{w})', 'I', s)
    d = rng.randint(0, 5)
    k = f'{rng.randint(-2, 3)}P,' if rng.random() < 0.2 else ''
    return ('R', f'({bz}{k}{rng.choice("FEDG")}{w}.{d})', kind, s)


def fortran(cases):
    out = ['program layout_fuzz', '  implicit none', '  integer :: ios, i', '  real :: x', '  double precision :: y']
    for direction, fmt, kind, v in cases:
        out.append("  write(*,'(A)') char(1)")
        if direction == 'W':
            if kind == 'I':
                item = '(-2147483647-1)' if v == '-2147483648' else f'({v})'
            elif kind == 'R':
                item = 'transfer((-2147483647-1), 0.0)' if v == '-2147483648' else f'transfer(({v}), 0.0)'
            else:
                item = ('transfer((-9223372036854775807_8-1_8), 0.0d0)' if v == '-9223372036854775808'
                        else f'transfer(({v}_8), 0.0d0)')
            out.append(f"  write(*,'{fmt}') {item}")
        else:
            var = {'I': 'i', 'R': 'x', 'D': 'y'}[kind]
            shown = {'I': 'i', 'R': 'transfer(x, 0)', 'D': 'transfer(y, 0_8)'}[kind]
            out += ['  block', f'    character(len={len(v)}) :: rec', f"    rec = '{v}'",
                    f"    read(rec, '{fmt}', iostat=ios) {var}",
                    "    if (ios /= 0) then", "      write(*,'(A)') 'ERR'", '    else',
                    f"      write(*,'(I0)') {shown}", '    end if', '  end block']
    out.append('end program layout_fuzz')
    return '\n'.join(out) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--count', type=int, default=4000, help='write cases; as many read cases')
    ap.add_argument('--keep', help='keep the generated files in this folder')
    ap.add_argument('--negative-scale', action='store_true', help='write cases of F with a scale factor below -d')
    args = ap.parse_args()
    rng = random.Random(args.seed)
    make = negative_scale_case if args.negative_scale else write_case
    cases = [make(rng) for _ in range(args.count)] + [read_case(rng) for _ in range(args.count)]
    work = args.keep or tempfile.mkdtemp(prefix='layout_fuzz_')
    os.makedirs(work, exist_ok=True)
    try:
        with open(os.path.join(work, 'cases.txt'), 'w') as f:
            for c in cases:
                f.write('\t'.join(c) + '\n')
        with open(os.path.join(work, 'fuzz.f90'), 'w') as f:
            f.write(fortran(cases))
        with open(os.path.join(work, 'driver.cpp'), 'w') as f:
            f.write(DRIVER)
        subprocess.run(['gfortran', '-w', '-ffree-line-length-none', '-fno-sign-zero', '-o', 'fuzz_f', 'fuzz.f90'],
                       cwd=work, check=True)
        subprocess.run(['g++', '-std=c++20', '-O1', '-I', os.path.join(ROOT, 'suitelib'), 'driver.cpp',
                        os.path.join(ROOT, 'suitelib', 'runtime', 'layout.cpp'), '-o', 'fuzz_c'], cwd=work, check=True)
        theirs = subprocess.run(['./fuzz_f'], cwd=work, check=True, capture_output=True).stdout.decode('latin-1')
        ours = subprocess.run(['./fuzz_c', 'cases.txt'], cwd=work, check=True,
                              capture_output=True).stdout.decode('latin-1')
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    a = theirs.split('\x01\n')[1:]
    b = ours.split('\x01\n')[1:]
    if not (len(a) == len(b) == len(cases)):
        print(f'output count mismatch: gfortran {len(a)}, ours {len(b)}, cases {len(cases)}')
        return 1
    bad = 0
    for c, x, y in zip(cases, a, b):
        if x != y:
            bad += 1
            if bad <= 50:
                print(f'{c[0]} {c[1]} {c[2]} {c[3]!r}: gfortran {x!r} ours {y!r}')
    print(f'{bad} of {len(cases)} cases differ (seed {args.seed})')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
