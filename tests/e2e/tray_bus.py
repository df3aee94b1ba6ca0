#!/usr/bin/python3
"""Talks to the app's tray over the session bus, the way a desktop's tray host does.

usage:
  tray_bus.py watcher                 be a StatusNotifierWatcher; print "registered NAME" per item
  tray_bus.py layout NAME             print the exported menu as JSON [{id, label, type}]
  tray_bus.py click NAME ID           send a click on menu item ID
  tray_bus.py activate NAME           left click on the icon (Activate)
  tray_bus.py icon NAME               print the SHA-1 of the current icon pixmaps
  tray_bus.py frames NAME SECONDS     count NewIcon signals and the distinct pictures
                                      read after each; print JSON {signals, distinct}
  tray_bus.py properties NAME         print the item's properties (pixmaps summarised) as JSON
"""
import hashlib
import json
import sys

from gi.repository import Gio, GLib

ITEM_PATH = "/StatusNotifierItem"
MENU_PATH = "/MenuBar"
ITEM = "org.kde.StatusNotifierItem"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, args, reply_type=None):
    return bus().call_sync(name, path, interface, method, args,
                           GLib.VariantType(reply_type) if reply_type else None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def get_property(name, prop):
    reply = call(name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM, prop)), "(v)")
    return reply.unpack()[0]


def pixmap_hash(name):
    value = call(name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (ITEM, "IconPixmap")), "(v)")
    return hashlib.sha1(value.get_child_value(0).get_variant().get_data_as_bytes().get_data()).hexdigest()


def watcher():
    connection = bus()
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            print("registered " + service, flush=True)
        invocation.return_value(None)

    def on_get(conn, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def acquired(*_):
        print("watching", flush=True)

    Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   acquired, None)
    GLib.MainLoop().run()


def layout(name):
    reply = call(name, MENU_PATH, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                 "(u(ia{sv}av))")
    _, (root_id, props, children) = reply.unpack()
    items = []
    for child in children:
        child_id, child_props, _ = child
        items.append({"id": child_id, "label": child_props.get("label", ""), "type": child_props.get("type", "standard")})
    print(json.dumps(items, ensure_ascii=False))


def click(name, item_id):
    call(name, MENU_PATH, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (int(item_id), "clicked", GLib.Variant("s", ""), 0)))


def frames(name, seconds):
    connection = bus()
    seen = {"signals": 0, "hashes": set()}

    def on_signal(*_):
        seen["signals"] += 1
        seen["hashes"].add(pixmap_hash(name))

    connection.signal_subscribe(name, ITEM, "NewIcon", ITEM_PATH, None, Gio.DBusSignalFlags.NONE, on_signal)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(float(seconds) * 1000), loop.quit)
    loop.run()
    print(json.dumps({"signals": seen["signals"], "distinct": len(seen["hashes"])}))


def properties(name):
    out = {}
    for prop in ("Category", "Id", "Title", "Status", "ItemIsMenu", "Menu", "ToolTip"):
        out[prop] = get_property(name, prop)
    pixmaps = get_property(name, "IconPixmap")
    out["IconPixmapSizes"] = [[w, h, len(data)] for w, h, data in pixmaps]
    print(json.dumps(out, ensure_ascii=False))


def main():
    command = sys.argv[1]
    if command == "watcher":
        watcher()
    elif command == "layout":
        layout(sys.argv[2])
    elif command == "click":
        click(sys.argv[2], sys.argv[3])
    elif command == "activate":
        call(sys.argv[2], ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
    elif command == "icon":
        print(pixmap_hash(sys.argv[2]))
    elif command == "frames":
        frames(sys.argv[2], sys.argv[3])
    elif command == "properties":
        properties(sys.argv[2])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
