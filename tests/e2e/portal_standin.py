#!/usr/bin/env python3
"""A desktop-portal backend for the Wayland tests, on the private session bus.

  portal_standin.py STATE_FILE [--refuse-screenshots]

Implements org.freedesktop.impl.portal.Access (granted: the portal front end offers
the Screenshot portal only when some backend implements it), GlobalShortcuts (records
each binding in STATE_FILE as JSON and emits Activated when told), and, with
--refuse-screenshots, a Screenshot that the user refuses.

Commands arrive as lines on standard input:
  activate ID     emits Activated for the shortcut ID of the last session
  rebind ID KEYS  the user gives the shortcut ID of the last session other keys in the
                  desktop's settings: ShortcutsChanged
  end             the desktop ends the last session (its Closed signal)
Prints "ready" once its name is owned.
"""
import json
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.impl.portal.desktop.lumectatest"
PATH = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    """The request object a backend method exports while it runs."""

    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.method("org.freedesktop.impl.portal.Request", in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, bus, path, on_close):
        super().__init__(bus, path)
        self.on_close = on_close

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()
        self.on_close()

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="")
    def Closed(self):
        pass

    def end(self):
        self.Closed()
        self.Close()


class StandIn(dbus.service.Object):
    def __init__(self, bus, state_file, refuse_screenshots):
        super().__init__(bus, PATH)
        self.bus = bus
        self.state_file = state_file
        self.refuse = refuse_screenshots
        # The live sessions' bindings by session path; a session binds at most once, as
        # the portal's documentation allows, and a closed one is forgotten.
        self.sessions = {}
        self.bound_sessions = set()
        self.session_objects = {}
        self.last_session = None
        self.save()

    def save(self):
        with open(self.state_file, "w", encoding="utf-8") as out:
            json.dump({"sessions": self.sessions, "last": self.last_session}, out)

    # ---- Access ----
    @dbus.service.method("org.freedesktop.impl.portal.Access", in_signature="osssssa{sv}", out_signature="ua{sv}")
    def AccessDialog(self, handle, app_id, parent_window, title, subtitle, body, options):
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    # ---- Screenshot (only when refusing) ----
    @dbus.service.method("org.freedesktop.impl.portal.Screenshot", in_signature="ossa{sv}", out_signature="ua{sv}")
    def Screenshot(self, handle, app_id, parent_window, options):
        return dbus.UInt32(1 if self.refuse else 2), dbus.Dictionary({}, signature="sv")

    # ---- GlobalShortcuts ----
    @dbus.service.method("org.freedesktop.impl.portal.GlobalShortcuts", in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        path = str(session_handle)
        self.session_objects[path] = Session(self.bus, session_handle, lambda: self.closed(path))
        self.sessions[path] = []
        self.last_session = str(session_handle)
        self.save()
        return dbus.UInt32(0), dbus.Dictionary({"session_handle": dbus.String(session_handle)}, signature="sv")

    @dbus.service.method(
        "org.freedesktop.impl.portal.GlobalShortcuts", in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}"
    )
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        if str(session_handle) in self.bound_sessions or str(session_handle) not in self.sessions:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        self.bound_sessions.add(str(session_handle))
        bound = []
        for shortcut_id, props in shortcuts:
            preferred = str(props.get("preferred_trigger", ""))
            description = str(props.get("description", ""))
            # The desktop binds what the app prefers, written its own way.
            bound.append({"id": str(shortcut_id), "description": description, "trigger": preferred})
        self.sessions[str(session_handle)] = bound
        self.last_session = str(session_handle)
        self.save()
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": self.shortcuts_variant(bound)}, signature="sv")

    def closed(self, path):
        self.session_objects.pop(path, None)
        self.sessions.pop(path, None)
        self.bound_sessions.discard(path)
        self.save()

    @dbus.service.method("org.freedesktop.impl.portal.GlobalShortcuts", in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        bound = self.sessions.get(str(session_handle), [])
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": self.shortcuts_variant(bound)}, signature="sv")

    @staticmethod
    def shortcuts_variant(bound):
        return dbus.Array(
            [
                dbus.Struct(
                    (
                        dbus.String(item["id"]),
                        dbus.Dictionary(
                            {
                                "description": dbus.String(item["description"]),
                                # A desktop describes the keys in its own words.
                                "trigger_description": dbus.String(
                                    f"{item['trigger']} (stand-in desktop)" if item["trigger"] else ""
                                ),
                            },
                            signature="sv",
                        ),
                    )
                )
                for item in bound
            ],
            signature="(sa{sv})",
        )

    @dbus.service.signal("org.freedesktop.impl.portal.GlobalShortcuts", signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal("org.freedesktop.impl.portal.GlobalShortcuts", signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    def rebind(self, shortcut_id, keys):
        bound = self.sessions.get(self.last_session)
        if bound is None:
            return
        for item in bound:
            if item["id"] == shortcut_id:
                item["trigger"] = keys
        self.save()
        self.ShortcutsChanged(dbus.ObjectPath(self.last_session), self.shortcuts_variant(bound))

    @dbus.service.signal("org.freedesktop.impl.portal.GlobalShortcuts", signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    def activate(self, shortcut_id):
        if not self.last_session:
            return
        stamp = dbus.UInt64(GLib.get_monotonic_time() // 1000)
        options = dbus.Dictionary({}, signature="sv")
        self.Activated(dbus.ObjectPath(self.last_session), shortcut_id, stamp, options)
        self.Deactivated(dbus.ObjectPath(self.last_session), shortcut_id, stamp, options)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    standin = StandIn(bus, sys.argv[1], "--refuse-screenshots" in sys.argv[2:])
    # The name is owned only while its BusName object lives: keep it for the whole run.
    owned_name = dbus.service.BusName(NAME, bus)  # noqa: F841
    loop = GLib.MainLoop()

    def read_commands():
        for line in sys.stdin:
            words = line.split()
            if len(words) == 2 and words[0] == "activate":
                GLib.idle_add(lambda shortcut=words[1]: standin.activate(shortcut) and False)
            elif words == ["end"]:
                GLib.idle_add(lambda: standin.session_objects.get(standin.last_session, None) and standin.session_objects[standin.last_session].end() and False)
            elif len(words) == 3 and words[0] == "rebind":
                GLib.idle_add(lambda shortcut=words[1], keys=words[2]: standin.rebind(shortcut, keys) and False)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
