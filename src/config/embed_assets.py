#!/usr/bin/env python3
"""Build-time generator of the embedded pages and the default window icon.

  embed_assets.py assets <dist folder> <out.cpp>   the brotli-compressed table keyed by URL path
                                                   and the script-source hashes of the scripts
  embed_assets.py icon <32x32.png> <out.cpp>       the default window icon as RGBA bytes
  embed_assets.py text <file> <out.hpp> <namespace> <name>
                                                   a text file's bytes as a std::string_view
"""
import base64
import os
import hashlib
import struct
import subprocess
import sys
import zlib
from pathlib import Path


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_bytes(name, data):
    lines = []
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(f"0x{b:02x}" for b in data[i:i + 24]) + ",")
    return f"alignas(16) constexpr std::uint8_t {name}[] = {{\n" + "\n".join(lines) + "\n};\n"


def brotli(path):
    # The brotli command line tool, run without a shell; quality 11 with the largest window.
    return subprocess.run([os.environ.get("KV_BROTLI", "brotli"), "-c", "-q", "11", "-w", "24", "--", str(path)],
                          check=True, stdout=subprocess.PIPE).stdout


def script_hash(decoded):
    return "'sha256-" + base64.b64encode(hashlib.sha256(decoded).digest()).decode() + "'"


def write_if_changed(out, text):
    out = Path(out)
    if not out.exists() or out.read_text() != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text)


def assets(dist, out):
    dist = Path(dist)
    files = sorted(p for p in dist.rglob("*") if p.is_file())
    if not any(p.relative_to(dist).as_posix() == "index.html" for p in files):
        sys.exit(f"embed_assets: {dist} has no index.html")
    arrays, entries, hashes = [], [], []
    for n, path in enumerate(files):
        key = "/" + path.relative_to(dist).as_posix()
        data = path.read_bytes()
        arrays.append(cpp_bytes(f"kData{n}", brotli(path)))
        entries.append(f"    AssetEntry{{{cpp_string(key)}, kData{n}}},")
        if key.endswith(".js"):
            hashes.append((key, script_hash(data)))
    hash_lines = "\n".join(f"    {cpp_string(h)},  // {k}" for k, h in sorted(hashes))
    text = (
        "// Generated at build time from the page build; do not edit.\n"
        "#include <cstdint>\n#include <string_view>\n\n#include \"config/assets.hpp\"\n\n"
        "namespace kv::config {\nnamespace {\n\n" + "\n".join(arrays) +
        "\nconstexpr AssetEntry kEntries[] = {\n" + "\n".join(entries) + "\n};\n\n"
        "constexpr std::string_view kScriptHashes[] = {\n" + hash_lines + "\n};\n\n"
        "}  // namespace\n\n"
        "const AssetStore& embedded_assets() {\n"
        "  static const AssetStore store{AssetTable(kEntries), kScriptHashes};\n"
        "  return store;\n}\n\n}  // namespace kv::config\n")
    write_if_changed(out, text)


def decode_png_rgba(data):
    """8-bit RGBA, non-interlaced PNG (the form our icons are kept in) -> (width, height, bytes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("embed_assets: icon is not a PNG")
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                sys.exit("embed_assets: icon must be 8-bit RGBA, not interlaced")
        elif kind == b"IDAT":
            idat += body
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        filt, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if filt == 1:
                line[i] = (line[i] + a) & 0xFF
            elif filt == 2:
                line[i] = (line[i] + b) & 0xFF
            elif filt == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        out += line
        prev = line
    return width, height, bytes(out)


def icon(png, out):
    width, height, rgba = decode_png_rgba(Path(png).read_bytes())
    text = (
        "// Generated at build time from app/icons; do not edit.\n"
        "#include <cstdint>\n\n#include \"config/context.hpp\"\n\n"
        "namespace kv::config {\nnamespace {\n" + cpp_bytes("kIcon", rgba) + "}  // namespace\n\n"
        f"WindowIcon default_window_icon() {{ return WindowIcon{{{width}, {height}, kIcon}}; }}\n\n"
        "}  // namespace kv::config\n")
    write_if_changed(out, text)


def text_header(source, out, namespace, name):
    # Every byte as a hex escape: the file's text needs no quoting rules and keeps every byte.
    data = Path(source).read_bytes()
    lines = ['    "' + "".join(f"\\x{b:02x}" for b in data[i:i + 32]) + '"' for i in range(0, len(data), 32)]
    text = (
        f"// Generated at build time from {Path(source).name}; do not edit.\n"
        "#pragma once\n#include <string_view>\n\n"
        f"namespace {namespace} {{\n"
        f"inline constexpr std::string_view {name}{{\n" + "\n".join(lines or ['    ""']) + f",\n    {len(data)}}};\n"
        f"}}  // namespace {namespace}\n")
    write_if_changed(out, text)


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "text":
        text_header(*sys.argv[2:])
    elif len(sys.argv) != 4 or sys.argv[1] not in ("assets", "icon"):
        sys.exit(__doc__)
    else:
        {"assets": assets, "icon": icon}[sys.argv[1]](sys.argv[2], sys.argv[3])
