#!/usr/bin/env python3
"""Times the Screenshot portal alone: from the call to its Response, RUNS times.

  portal_time.py RUNS

Prints one number of milliseconds a line.
"""
import os
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    sender = bus.get_unique_name()[1:].replace(".", "_")
    for run in range(int(sys.argv[1])):
        token = f"bench{os.getpid()}_{run}"
        path = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
        loop = GLib.MainLoop()
        answer = {}

        def on_response(response, results, answer=answer, loop=loop):
            answer["response"] = int(response)
            answer["uri"] = str(results.get("uri", ""))
            loop.quit()

        match = bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", path=path)
        start = time.monotonic()
        portal.Screenshot("", {"handle_token": token, "interactive": False}, dbus_interface="org.freedesktop.portal.Screenshot")
        loop.run()
        elapsed = (time.monotonic() - start) * 1000
        match.remove()
        if answer.get("response") != 0:
            sys.exit(f"the portal answered {answer}")
        print(f"{elapsed:.1f}", flush=True)


if __name__ == "__main__":
    main()
