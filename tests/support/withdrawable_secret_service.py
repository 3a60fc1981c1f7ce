#!/usr/bin/python3
# A Secret Service stand-in whose default keyring is locked and whose unlock prompt stays up until
# its caller dismisses it (as KDE's and KeePassXC's services let a caller do; gnome-keyring cannot
# take its unlock prompt back). Owns org.freedesktop.secrets on the session bus and appends to
# <record>: "prompt <path>" when a prompt is shown, "dismissed <path>" when its caller dismisses it,
# "caller gone <path>" when the caller leaves the bus with its prompt still up.
#   withdrawable_secret_service.py <record>
import sys

from gi.repository import Gio, GLib

RECORD = sys.argv[1]
COLLECTION = "/org/freedesktop/secrets/collection/login"
XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <property name="Locked" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>
"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
prompts = {}  # path -> caller, while up
count = 0


def record(line):
    with open(RECORD, "a") as out:
        out.write(line + "\n")


def call(conn, sender, path, interface, method, params, invocation):
    global count
    if method == "ReadAlias":
        invocation.return_value(GLib.Variant("(o)", (COLLECTION,)))
    elif method == "Unlock":
        count += 1
        path = f"/org/freedesktop/secrets/prompt/w{count}"
        conn.register_object(path, node.interfaces[2], call, None, None)
        prompts[path] = sender
        invocation.return_value(GLib.Variant("(aoo)", ([], path)))
    elif method == "Prompt":
        record(f"prompt {path}")
        invocation.return_value(None)
    elif method == "Dismiss":
        if prompts.pop(path, None) is not None:
            record(f"dismissed {path}")
            conn.emit_signal(sender, path, "org.freedesktop.Secret.Prompt", "Completed",
                             GLib.Variant("(bv)", (True, GLib.Variant("ao", []))))
        invocation.return_value(None)


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("b", True)


def owner_changed(conn, sender, path, interface, signal, params):
    name, _old, new = params.unpack()
    if new:
        return
    for path, caller in list(prompts.items()):
        if caller == name:
            prompts.pop(path)
            record(f"caller gone {path}")


def acquired(conn, name):
    record("ready")


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/secrets", node.interfaces[0], call, None, None)
    bus.register_object(COLLECTION, node.interfaces[1], None, get_property, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                         None, Gio.DBusSignalFlags.NONE, owner_changed)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


main()
