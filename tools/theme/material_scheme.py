#!/usr/bin/env python3
"""Writes src/ui/theme_scheme.h: the Material 3 light colour roles of the
tonal-spot scheme for the application's seed colour.

Colours are worked out in HCT (hue and chroma of CAM16 under the default
viewing conditions, tone = CIE L*). A tonal palette keeps one hue and chroma
and varies the tone; when a hue/chroma/tone triple lies outside sRGB the solver
keeps hue and tone exact and gives up chroma, bisecting along the edge of the
gamut. The scheme picks palettes from the seed's hue and tones for each role.

    material_scheme.py                 print the header
    material_scheme.py --write FILE    write the header to FILE
    material_scheme.py --check FILE    exit 1 (with a diff) unless FILE is what would be written

Python 3 standard library only.
"""

import argparse
import difflib
import math
import sys

SEED = 0xFF673AB7

# --------------------------------------------------------------------------
# sRGB, XYZ and L*

SRGB_TO_XYZ = (
    (0.41233895, 0.35762064, 0.18051042),
    (0.2126, 0.7152, 0.0722),
    (0.01932141, 0.11916382, 0.95034478),
)

WHITE_POINT_D65 = (95.047, 100.0, 108.883)


def clamp_int(low, high, value):
    return low if value < low else high if value > high else value


def signum(x):
    return -1.0 if x < 0 else 1.0 if x > 0 else 0.0


def sanitize_degrees(degrees):
    degrees = math.fmod(degrees, 360.0)
    if degrees < 0:
        degrees += 360.0
    return degrees


def matrix_multiply(row, matrix):
    return [
        row[0] * matrix[i][0] + row[1] * matrix[i][1] + row[2] * matrix[i][2]
        for i in range(3)
    ]


def argb_from_rgb(red, green, blue):
    return (0xFF << 24) | ((red & 0xFF) << 16) | ((green & 0xFF) << 8) | (blue & 0xFF)


def red_of(argb):
    return (argb >> 16) & 0xFF


def green_of(argb):
    return (argb >> 8) & 0xFF


def blue_of(argb):
    return argb & 0xFF


def linearized(component):
    """An 8-bit sRGB component as linear light on a 0..100 scale."""
    normalized = component / 255.0
    if normalized <= 0.040449936:
        return normalized / 12.92 * 100.0
    return math.pow((normalized + 0.055) / 1.055, 2.4) * 100.0


def true_delinearized(linear):
    """Linear light (0..100) as an sRGB component on 0..255, not rounded."""
    normalized = linear / 100.0
    if normalized <= 0.0031308:
        delinearized = normalized * 12.92
    else:
        delinearized = 1.055 * math.pow(normalized, 1.0 / 2.4) - 0.055
    return delinearized * 255.0


def java_round(x):
    # Rounds halves up, as the reference's Math.round does.
    return int(math.floor(x + 0.5))


def delinearized(linear):
    return clamp_int(0, 255, java_round(true_delinearized(linear)))


def argb_from_linrgb(linrgb):
    return argb_from_rgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]))


def xyz_from_argb(argb):
    rgb = (linearized(red_of(argb)), linearized(green_of(argb)), linearized(blue_of(argb)))
    return matrix_multiply(rgb, SRGB_TO_XYZ)


def lab_f(t):
    e = 216.0 / 24389.0
    kappa = 24389.0 / 27.0
    if t > e:
        return math.pow(t, 1.0 / 3.0)
    return (kappa * t + 16.0) / 116.0


def lab_invf(ft):
    e = 216.0 / 24389.0
    kappa = 24389.0 / 27.0
    ft3 = ft * ft * ft
    if ft3 > e:
        return ft3
    return (116.0 * ft - 16.0) / kappa


def y_from_lstar(lstar):
    return 100.0 * lab_invf((lstar + 16.0) / 116.0)


def lstar_from_y(y):
    return lab_f(y / 100.0) * 116.0 - 16.0


def lstar_from_argb(argb):
    return lstar_from_y(xyz_from_argb(argb)[1])


def argb_from_lstar(lstar):
    component = delinearized(y_from_lstar(lstar))
    return argb_from_rgb(component, component, component)


# --------------------------------------------------------------------------
# CAM16 under the default viewing conditions


def lerp(start, stop, amount):
    return (1.0 - amount) * start + amount * stop


class ViewingConditions:
    """CAM16 viewing conditions: D65 white, an adapting luminance of
    200/pi * Y(L* 50) / 100, a mid-grey background and an average surround."""

    def __init__(self, white_point=WHITE_POINT_D65, adapting_luminance=None,
                 background_lstar=50.0, surround=2.0, discounting_illuminant=False):
        if adapting_luminance is None:
            adapting_luminance = (200.0 / math.pi) * y_from_lstar(50.0) / 100.0
        x, y, z = white_point
        r_w = x * 0.401288 + y * 0.650173 + z * -0.051461
        g_w = x * -0.250268 + y * 1.204414 + z * 0.045854
        b_w = x * -0.002079 + y * 0.048952 + z * 0.953127
        f = 0.8 + surround / 10.0
        if f >= 0.9:
            c = lerp(0.59, 0.69, (f - 0.9) * 10.0)
        else:
            c = lerp(0.525, 0.59, (f - 0.8) * 10.0)
        if discounting_illuminant:
            d = 1.0
        else:
            d = f * (1.0 - (1.0 / 3.6) * math.exp((-adapting_luminance - 42.0) / 92.0))
        d = 1.0 if d > 1.0 else 0.0 if d < 0.0 else d
        nc = f
        rgb_d = [
            d * (100.0 / r_w) + 1.0 - d,
            d * (100.0 / g_w) + 1.0 - d,
            d * (100.0 / b_w) + 1.0 - d,
        ]
        k = 1.0 / (5.0 * adapting_luminance + 1.0)
        k4 = k * k * k * k
        k4f = 1.0 - k4
        fl = k4 * adapting_luminance + 0.1 * k4f * k4f * math.pow(5.0 * adapting_luminance, 1.0 / 3.0)
        n = y_from_lstar(background_lstar) / white_point[1]
        zz = 1.48 + math.sqrt(n)
        nbb = 0.725 / math.pow(n, 0.2)
        ncb = nbb
        rgb_a_factors = [
            math.pow(fl * rgb_d[0] * r_w / 100.0, 0.42),
            math.pow(fl * rgb_d[1] * g_w / 100.0, 0.42),
            math.pow(fl * rgb_d[2] * b_w / 100.0, 0.42),
        ]
        rgb_a = [400.0 * factor / (factor + 27.13) for factor in rgb_a_factors]
        aw = (2.0 * rgb_a[0] + rgb_a[1] + 0.05 * rgb_a[2]) * nbb

        self.n = n
        self.aw = aw
        self.nbb = nbb
        self.ncb = ncb
        self.c = c
        self.nc = nc
        self.rgb_d = rgb_d
        self.fl = fl
        self.fl_root = math.pow(fl, 0.25)
        self.z = zz


DEFAULT_VIEWING_CONDITIONS = ViewingConditions()


class Cam16:
    """Hue (degrees), chroma and lightness J of a colour in CAM16."""

    def __init__(self, hue, chroma, j):
        self.hue = hue
        self.chroma = chroma
        self.j = j

    @staticmethod
    def from_argb(argb, vc=DEFAULT_VIEWING_CONDITIONS):
        x, y, z = xyz_from_argb(argb)

        r_c = 0.401288 * x + 0.650173 * y - 0.051461 * z
        g_c = -0.250268 * x + 1.204414 * y + 0.045854 * z
        b_c = -0.002079 * x + 0.048952 * y + 0.953127 * z

        r_d = vc.rgb_d[0] * r_c
        g_d = vc.rgb_d[1] * g_c
        b_d = vc.rgb_d[2] * b_c

        r_af = math.pow(vc.fl * abs(r_d) / 100.0, 0.42)
        g_af = math.pow(vc.fl * abs(g_d) / 100.0, 0.42)
        b_af = math.pow(vc.fl * abs(b_d) / 100.0, 0.42)
        r_a = signum(r_d) * 400.0 * r_af / (r_af + 27.13)
        g_a = signum(g_d) * 400.0 * g_af / (g_af + 27.13)
        b_a = signum(b_d) * 400.0 * b_af / (b_af + 27.13)

        # Opponent dimensions.
        a = (11.0 * r_a + -12.0 * g_a + b_a) / 11.0
        b = (r_a + g_a - 2.0 * b_a) / 9.0
        u = (20.0 * r_a + 20.0 * g_a + 21.0 * b_a) / 20.0
        p2 = (40.0 * r_a + 20.0 * g_a + b_a) / 20.0

        hue = sanitize_degrees(math.degrees(math.atan2(b, a)))

        ac = p2 * vc.nbb
        j = 100.0 * math.pow(ac / vc.aw, vc.c * vc.z)

        hue_prime = hue + 360.0 if hue < 20.14 else hue
        e_hue = 0.25 * (math.cos(math.radians(hue_prime) + 2.0) + 3.8)
        p1 = 50000.0 / 13.0 * e_hue * vc.nc * vc.ncb
        t = p1 * math.hypot(a, b) / (u + 0.305)
        alpha = math.pow(1.64 - math.pow(0.29, vc.n), 0.73) * math.pow(t, 0.9)
        chroma = alpha * math.sqrt(j / 100.0)
        return Cam16(hue, chroma, j)


# --------------------------------------------------------------------------
# HCT solver: the sRGB colour for a hue, chroma and tone

SCALED_DISCOUNT_FROM_LINRGB = (
    (0.001200833568784504, 0.002389694492170889, 0.0002795742885861124),
    (0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398),
    (0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076),
)

LINRGB_FROM_SCALED_DISCOUNT = (
    (1373.2198709594231, -1100.4251190754821, -7.278681089101213),
    (-271.815969077903, 559.6580465940733, -32.46047482791194),
    (1.9622899599665666, -57.173814538844006, 308.7233197812385),
)

Y_FROM_LINRGB = (0.2126, 0.7152, 0.0722)

# Linear light at the boundaries between neighbouring 8-bit sRGB values: the
# planes where a rounded sRGB component changes.
CRITICAL_PLANES = tuple(linearized(i + 0.5) for i in range(255))


def sanitize_radians(angle):
    return math.fmod(angle + math.pi * 8.0, math.pi * 2.0)


def chromatic_adaptation(component):
    af = math.pow(abs(component), 0.42)
    return signum(component) * 400.0 * af / (af + 27.13)


def hue_of(linrgb):
    """The CAM16 hue (radians) of a linear RGB colour."""
    scaled = matrix_multiply(linrgb, SCALED_DISCOUNT_FROM_LINRGB)
    r_a = chromatic_adaptation(scaled[0])
    g_a = chromatic_adaptation(scaled[1])
    b_a = chromatic_adaptation(scaled[2])
    a = (11.0 * r_a + -12.0 * g_a + b_a) / 11.0
    b = (r_a + g_a - 2.0 * b_a) / 9.0
    return math.atan2(b, a)


def are_in_cyclic_order(a, b, c):
    delta_ab = sanitize_radians(b - a)
    delta_ac = sanitize_radians(c - a)
    return delta_ab < delta_ac


def intercept(source, mid, target):
    return (mid - source) / (target - source)


def lerp_point(source, t, target):
    return [source[i] + (target[i] - source[i]) * t for i in range(3)]


def set_coordinate(source, coordinate, target, axis):
    t = intercept(source[axis], coordinate, target[axis])
    return lerp_point(source, t, target)


def is_bounded(x):
    return 0.0 <= x <= 100.0


def nth_vertex(y, n):
    """The nth of the 12 edges of the RGB cube, cut by the plane of
    luminance y; [-1, -1, -1] when the plane misses that edge."""
    k_r, k_g, k_b = Y_FROM_LINRGB
    coord_a = 0.0 if n % 4 <= 1 else 100.0
    coord_b = 0.0 if n % 2 == 0 else 100.0
    if n < 4:
        g, b = coord_a, coord_b
        r = (y - g * k_g - b * k_b) / k_r
        return [r, g, b] if is_bounded(r) else [-1.0, -1.0, -1.0]
    if n < 8:
        b, r = coord_a, coord_b
        g = (y - r * k_r - b * k_b) / k_g
        return [r, g, b] if is_bounded(g) else [-1.0, -1.0, -1.0]
    r, g = coord_a, coord_b
    b = (y - r * k_r - g * k_g) / k_b
    return [r, g, b] if is_bounded(b) else [-1.0, -1.0, -1.0]


def bisect_to_segment(y, target_hue):
    """The two vertices of the gamut's cross-section at luminance y whose
    hues enclose the target hue."""
    left = [-1.0, -1.0, -1.0]
    right = left
    left_hue = 0.0
    right_hue = 0.0
    initialized = False
    uncut = True
    for n in range(12):
        mid = nth_vertex(y, n)
        if mid[0] < 0:
            continue
        mid_hue = hue_of(mid)
        if not initialized:
            left = mid
            right = mid
            left_hue = mid_hue
            right_hue = mid_hue
            initialized = True
            continue
        if uncut or are_in_cyclic_order(left_hue, mid_hue, right_hue):
            uncut = False
            if are_in_cyclic_order(left_hue, target_hue, mid_hue):
                right = mid
                right_hue = mid_hue
            else:
                left = mid
                left_hue = mid_hue
    return left, right


def midpoint(a, b):
    return [(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0]


def critical_plane_below(x):
    return int(math.floor(x - 0.5))


def critical_plane_above(x):
    return int(math.ceil(x - 0.5))


def bisect_to_limit(y, target_hue):
    """The gamut-edge colour of luminance y and the target hue, narrowed
    down across the critical planes of each axis in turn."""
    left, right = bisect_to_segment(y, target_hue)
    left_hue = hue_of(left)
    for axis in range(3):
        if left[axis] != right[axis]:
            if left[axis] < right[axis]:
                l_plane = critical_plane_below(true_delinearized(left[axis]))
                r_plane = critical_plane_above(true_delinearized(right[axis]))
            else:
                l_plane = critical_plane_above(true_delinearized(left[axis]))
                r_plane = critical_plane_below(true_delinearized(right[axis]))
            for _ in range(8):
                if abs(r_plane - l_plane) <= 1:
                    break
                m_plane = int(math.floor((l_plane + r_plane) / 2.0))
                mid_plane_coordinate = CRITICAL_PLANES[m_plane]
                mid = set_coordinate(left, mid_plane_coordinate, right, axis)
                mid_hue = hue_of(mid)
                if are_in_cyclic_order(left_hue, target_hue, mid_hue):
                    right = mid
                    r_plane = m_plane
                else:
                    left = mid
                    left_hue = mid_hue
                    l_plane = m_plane
    return midpoint(left, right)


def inverse_chromatic_adaptation(adapted):
    adapted_abs = abs(adapted)
    base = max(0.0, 27.13 * adapted_abs / (400.0 - adapted_abs))
    return signum(adapted) * math.pow(base, 1.0 / 0.42)


def find_result_by_j(hue_radians, chroma, y):
    """The in-gamut colour of exactly this hue, chroma and luminance, found by
    Newton's method on J; 0 when there is none."""
    j = math.sqrt(y) * 11.0
    vc = DEFAULT_VIEWING_CONDITIONS
    t_inner_coeff = 1.0 / math.pow(1.64 - math.pow(0.29, vc.n), 0.73)
    e_hue = 0.25 * (math.cos(hue_radians + 2.0) + 3.8)
    p1 = e_hue * (50000.0 / 13.0) * vc.nc * vc.ncb
    h_sin = math.sin(hue_radians)
    h_cos = math.cos(hue_radians)
    for iteration_round in range(5):
        j_normalized = j / 100.0
        alpha = 0.0 if chroma == 0.0 or j == 0.0 else chroma / math.sqrt(j_normalized)
        t = math.pow(alpha * t_inner_coeff, 1.0 / 0.9)
        ac = vc.aw * math.pow(j_normalized, 1.0 / vc.c / vc.z)
        p2 = ac / vc.nbb
        gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * h_cos + 108.0 * t * h_sin)
        a = gamma * h_cos
        b = gamma * h_sin
        r_a = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0
        g_a = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0
        b_a = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0
        r_c_scaled = inverse_chromatic_adaptation(r_a)
        g_c_scaled = inverse_chromatic_adaptation(g_a)
        b_c_scaled = inverse_chromatic_adaptation(b_a)
        linrgb = matrix_multiply((r_c_scaled, g_c_scaled, b_c_scaled), LINRGB_FROM_SCALED_DISCOUNT)
        if linrgb[0] < 0 or linrgb[1] < 0 or linrgb[2] < 0:
            return 0
        k_r, k_g, k_b = Y_FROM_LINRGB
        fnj = k_r * linrgb[0] + k_g * linrgb[1] + k_b * linrgb[2]
        if fnj <= 0:
            return 0
        if iteration_round == 4 or abs(fnj - y) < 0.002:
            if linrgb[0] > 100.01 or linrgb[1] > 100.01 or linrgb[2] > 100.01:
                return 0
            return argb_from_linrgb(linrgb)
        # Newton step on J, using 2 * fn(J) / J as the derivative.
        j = j - (fnj - y) * j / (2.0 * fnj)
    return 0


def solve_to_argb(hue_degrees, chroma, lstar):
    """The sRGB colour of this hue and tone with the chroma asked for, or the
    most chroma sRGB allows at that hue and tone."""
    if chroma < 0.0001 or lstar < 0.0001 or lstar > 99.9999:
        return argb_from_lstar(lstar)
    hue_degrees = sanitize_degrees(hue_degrees)
    hue_radians = math.radians(hue_degrees)
    y = y_from_lstar(lstar)
    exact = find_result_by_j(hue_radians, chroma, y)
    if exact != 0:
        return exact
    return argb_from_linrgb(bisect_to_limit(y, hue_radians))


class Hct:
    """A colour with its CAM16 hue and chroma and its L* tone."""

    def __init__(self, argb):
        cam = Cam16.from_argb(argb)
        self.argb = argb
        self.hue = cam.hue
        self.chroma = cam.chroma
        self.tone = lstar_from_argb(argb)

    @staticmethod
    def from_hct(hue, chroma, tone):
        return Hct(solve_to_argb(hue, chroma, tone))


class TonalPalette:
    """One hue and chroma at every tone."""

    def __init__(self, hue, chroma):
        self.hue = hue
        self.chroma = chroma
        self.cache = {}

    def tone(self, tone):
        if tone not in self.cache:
            self.cache[tone] = Hct.from_hct(self.hue, self.chroma, tone).argb
        return self.cache[tone]


# --------------------------------------------------------------------------
# The tonal-spot scheme, light


class SchemeTonalSpot:
    """Palettes: primary keeps the seed's hue at chroma 36, secondary the hue at
    chroma 16, tertiary the hue turned by 60 degrees at chroma 24, the
    neutrals chroma 6 and 8; errors hue 25 at chroma 84."""

    def __init__(self, seed_argb):
        source = Hct(seed_argb)
        self.source = source
        self.primary = TonalPalette(source.hue, 36.0)
        self.secondary = TonalPalette(source.hue, 16.0)
        self.tertiary = TonalPalette(sanitize_degrees(source.hue + 60.0), 24.0)
        self.neutral = TonalPalette(source.hue, 6.0)
        self.neutral_variant = TonalPalette(source.hue, 8.0)
        self.error = TonalPalette(25.0, 84.0)

    def light_roles(self):
        """(name, argb) in the order the header lists them. At the standard
        contrast level every pair below already meets its contrast target, so
        each role is its palette's tone with no adjustment."""
        p, s, t = self.primary, self.secondary, self.tertiary
        n, nv, e = self.neutral, self.neutral_variant, self.error
        return [
            ("primary", p.tone(40)),
            ("onPrimary", p.tone(100)),
            ("primaryContainer", p.tone(90)),
            ("onPrimaryContainer", p.tone(30)),
            ("secondary", s.tone(40)),
            ("onSecondary", s.tone(100)),
            ("secondaryContainer", s.tone(90)),
            ("onSecondaryContainer", s.tone(30)),
            ("tertiary", t.tone(40)),
            ("onTertiary", t.tone(100)),
            ("tertiaryContainer", t.tone(90)),
            ("onTertiaryContainer", t.tone(30)),
            ("error", e.tone(40)),
            ("onError", e.tone(100)),
            ("errorContainer", e.tone(90)),
            ("onErrorContainer", e.tone(30)),
            ("surface", n.tone(98)),
            ("onSurface", n.tone(10)),
            ("surfaceVariant", nv.tone(90)),
            ("onSurfaceVariant", nv.tone(30)),
            ("outline", nv.tone(50)),
            ("outlineVariant", nv.tone(80)),
            ("inverseSurface", n.tone(20)),
            ("inverseOnSurface", n.tone(95)),
        ]


# --------------------------------------------------------------------------
# The header

HEADER_COMMENT = (
    "// Material 3 light colour roles of the tonal-spot scheme for the seed\n"
    "// 0x{seed:08X}. Written by tools/theme/material_scheme.py; do not edit by hand.\n"
)


def render_header(seed_argb=SEED):
    roles = SchemeTonalSpot(seed_argb).light_roles()
    lines = [HEADER_COMMENT.format(seed=seed_argb)]
    lines.append("#pragma once\n\n#include <QRgb>\n\nnamespace ThemeScheme {\n")
    lines.append("inline constexpr QRgb seed = 0x{:08X};\n".format(seed_argb))
    for name, argb in roles:
        lines.append("inline constexpr QRgb {} = 0x{:08X};\n".format(name, argb))
    lines.append("} // namespace ThemeScheme\n")
    return "".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--write", metavar="FILE", help="write the header to FILE")
    group.add_argument("--check", metavar="FILE",
                       help="exit 1 unless FILE holds exactly the header this writes")
    args = parser.parse_args(argv)

    text = render_header()
    if args.write:
        with open(args.write, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        return 0
    if args.check:
        try:
            with open(args.check, "r", encoding="utf-8", newline="") as existing:
                current = existing.read()
        except OSError as error:
            print("material_scheme.py: cannot read {}: {}".format(args.check, error.strerror),
                  file=sys.stderr)
            return 2
        if current == text:
            return 0
        sys.stderr.writelines(difflib.unified_diff(
            current.splitlines(True), text.splitlines(True),
            fromfile=args.check, tofile="generated"))
        print("material_scheme.py: {} is out of date; regenerate it with --write".format(args.check),
              file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
