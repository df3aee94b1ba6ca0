"""Prints, as JSON, the texts of the dialogs and alerts that the process PID shows,
or with "menus" the labels of the menu items it shows in a pop-up menu.

Reads them through the accessibility bus, the way a screen reader would, so a test
can check what a message box or a menu says: python3 dialog_text.py PID [menus]
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = {Atspi.Role.ALERT, Atspi.Role.DIALOG}


def collect(node, keep, depth=0):
    """What keep(node, role) gives for node and everything below it, depth first."""
    found = []
    if node is None or depth > 30:
        return found
    try:
        role = node.get_role()
        kept = keep(node, role)
    except gi.repository.GLib.Error:
        return found
    if kept is not None:
        found.append(kept)
    for i in range(node.get_child_count()):
        found.extend(collect(node.get_child_at_index(i), keep, depth + 1))
    return found


def label_text(node, role):
    name = node.get_name() or ""
    return name if role == Atspi.Role.LABEL and name else None


def shown_menu_item(node, role):
    if role == Atspi.Role.MENU_ITEM and node.get_state_set().contains(Atspi.StateType.SHOWING):
        return node.get_name() or ""
    return None


def main():
    pid = int(sys.argv[1])
    menus = len(sys.argv) > 2 and sys.argv[2] == "menus"
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None:
                continue
            if menus:
                found.extend(collect(window, shown_menu_item))
            elif window.get_role() in DIALOG_ROLES:
                found.append({"title": window.get_name() or "", "texts": collect(window, label_text)})
    print(json.dumps(found))


if __name__ == "__main__":
    main()
