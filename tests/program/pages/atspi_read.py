#!/usr/bin/python3
# atspi_read.py fields|controls: prints, as one JSON array, what accessibility clients see on the
# AT-SPI bus of the current display and session bus, as a screen reader reads it.
#   fields:   the text fields: the element id the web view gives each, its role name, its
#             accessible name and the text its Text interface hands out.
#   controls: everything a user operates (the interactive roles, and anything else that takes the
#             keyboard focus): its element id, role name and accessible name.
#   dialog <title>: inside the windows named <title>, the toggle buttons (a file chooser's path
#             bar: the pressed one is the folder shown), the table cells (its file list) and the
#             labels (a message box's text): role name, accessible name and whether it is checked.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

FIELD_ROLES = {"entry", "password text", "text"}
CONTROL_ROLES = FIELD_ROLES | {
    "push button",
    "push button menu",
    "toggle button",
    "check box",
    "radio button",
    "combo box",
    "link",
    "slider",
    "spin button",
    "list box",
    "page tab",
}
# Containers that take the focus without being controls of their own.
FOCUSABLE_CONTAINERS = {"document web", "frame", "window", "scroll pane", "panel", "application", "dialog"}

# Each call waits on the program's threads: a busy machine may take far longer than the default.
Atspi.set_timeout(60_000, 60_000)


def element_id(accessible):
    return (accessible.get_attributes() or {}).get("id")


def field(accessible, role):
    if role not in FIELD_ROLES:
        return None
    text = None
    if "Text" in accessible.get_interfaces():
        text = Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))
    return {"id": element_id(accessible), "role": role, "name": accessible.get_name(), "text": text}


def control(accessible, role):
    states = accessible.get_state_set()
    focusable = states.contains(Atspi.StateType.FOCUSABLE) and role not in FOCUSABLE_CONTAINERS
    if role not in CONTROL_ROLES and not focusable:
        return None
    return {"id": element_id(accessible), "role": role, "name": accessible.get_name()}


def walk(accessible, depth, pick, found):
    if depth > 64:
        return
    item = pick(accessible, accessible.get_role_name())
    if item is not None:
        found.append(item)
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, pick, found)


def dialog_part(accessible, role):
    if role not in {"toggle button", "table cell", "label"}:
        return None
    checked = accessible.get_state_set().contains(Atspi.StateType.CHECKED)
    return {"role": role, "name": accessible.get_name(), "checked": checked}


def in_windows_named(title):
    def pick(accessible, role):
        if accessible.get_name() != title or role in {"application", "desktop frame"}:
            return None
        inner = []
        walk_children(accessible, 0, dialog_part, inner)
        return inner

    return pick


def walk_children(accessible, depth, pick, found):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, pick, found)


PICKS = {"fields": field, "controls": control}
if len(sys.argv) == 3 and sys.argv[1] == "dialog":
    windows = []
    walk(Atspi.get_desktop(0), 0, in_windows_named(sys.argv[2]), windows)
    print(json.dumps([part for window in windows for part in window]))
    sys.exit(0)
if len(sys.argv) != 2 or sys.argv[1] not in PICKS:
    sys.exit("usage: atspi_read.py fields|controls|dialog <title>")
found = []
walk(Atspi.get_desktop(0), 0, PICKS[sys.argv[1]], found)
print(json.dumps(found))
