#!/usr/bin/python3
"""kwin_shot.py OUT.png: KWin's whole workspace through its org.kde.KWin.ScreenShot2 D-Bus call, as a
PNG (KWin must run with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1, as desktop.sh starts it)."""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

out = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
r, w = os.pipe()
fds = Gio.UnixFDList.new()
index = fds.append(w)
opts = {"native-resolution": GLib.Variant("b", True), "include-cursor": GLib.Variant("b", False)}
res, _ = bus.call_with_unix_fd_list_sync("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                                         "CaptureWorkspace", GLib.Variant("(a{sv}h)", (opts, index)), None,
                                         Gio.DBusCallFlags.NONE, 10000, fds, None)
os.close(w)
del fds  # the list holds a copy of the write end: the read below ends only once both are closed
meta = res.unpack()[0]
W, H, S = meta["width"], meta["height"], meta["stride"]
data = b""
while len(data) < S * H:
    chunk = os.read(r, 1 << 20)
    if not chunk:
        break
    data += chunk
# QImage's ARGB32 and RGB32 on a little-endian machine: B, G, R, A bytes.
px = bytearray()
for y in range(H):
    row = data[y * S:y * S + W * 4]
    b = bytearray(row)
    b[0::4], b[2::4] = row[2::4], row[0::4]
    px += b
GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(px)), GdkPixbuf.Colorspace.RGB, True, 8, W, H,
                                W * 4).savev(out, "png", [], [])
