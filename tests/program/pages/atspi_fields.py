#!/usr/bin/python3
# Prints, as one JSON array, the text fields that accessibility clients see on the AT-SPI bus of
# the current display and session bus: for each, the element id the web view gives it, its role
# name, its accessible name and the text its Text interface hands out, as a screen reader reads it.
import json

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

FIELD_ROLES = {"entry", "password text", "text"}

# Each call waits on the program's threads: a busy machine may take far longer than the default.
Atspi.set_timeout(60_000, 60_000)


def fields(accessible, depth, found):
    if depth > 64:
        return
    role = accessible.get_role_name()
    if role in FIELD_ROLES:
        text = None
        if "Text" in accessible.get_interfaces():
            text = Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))
        found.append(
            {
                "id": (accessible.get_attributes() or {}).get("id"),
                "role": role,
                "name": accessible.get_name(),
                "text": text,
            }
        )
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            fields(child, depth + 1, found)


found = []
fields(Atspi.get_desktop(0), 0, found)
print(json.dumps(found))
